// The soak run's plot: RSS, CPU and latency (p50, p90, max) over the minutes of soak.csv, as an
// SVG chart in a small page photographed by Debian's chromium through playwright-core (the
// browser tests' set-up, tests/frontend/kit.mjs).
//   node tests/soak/plot.mjs build/soak/soak.csv build/soak/soak.png
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const W = 900;
const PANEL_H = 190;
const LEFT = 70;
const RIGHT = 20;
const TOP = 30;

export function readCsv(file) {
  const [head, ...lines] = readFileSync(file, 'utf8').trim().split('\n');
  const keys = head.split(',');
  return lines.map((l) => Object.fromEntries(l.split(',').map((v, i) => [keys[i], v === '' ? null : Number(v)])));
}

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;');

// One panel: series [{ key, label, color }] of rows against "minute".
function panel(rows, y0, title, unit, series) {
  const xs = rows.map((r) => r.minute);
  const values = rows.flatMap((r) => series.map((s) => r[s.key])).filter((v) => v !== null);
  const xmax = Math.max(1, ...xs);
  const ymax = values.length ? Math.max(...values) * 1.1 || 1 : 1;
  const ymin = 0;
  const plotW = W - LEFT - RIGHT;
  const plotH = PANEL_H - 40;
  const X = (x) => LEFT + (x / xmax) * plotW;
  const Y = (y) => y0 + 20 + plotH - ((y - ymin) / (ymax - ymin)) * plotH;
  let svg = `<text x="${LEFT}" y="${y0 + 12}" font-size="13" font-weight="bold">${esc(title)} (${esc(unit)})</text>`;
  for (let i = 0; i <= 4; i++) {
    const v = ymin + ((ymax - ymin) * i) / 4;
    svg += `<line x1="${LEFT}" x2="${W - RIGHT}" y1="${Y(v)}" y2="${Y(v)}" stroke="#ddd"/>`;
    svg += `<text x="${LEFT - 6}" y="${Y(v) + 4}" font-size="11" text-anchor="end">${v >= 100 ? v.toFixed(0) : v.toFixed(1)}</text>`;
  }
  const step = Math.max(1, Math.ceil(xmax / 12));
  for (let m = 0; m <= xmax; m += step) {
    svg += `<text x="${X(m)}" y="${y0 + 20 + plotH + 14}" font-size="11" text-anchor="middle">${m}</text>`;
  }
  series.forEach((s, i) => {
    const pts = rows.filter((r) => r[s.key] !== null).map((r) => `${X(r.minute).toFixed(1)},${Y(r[s.key]).toFixed(1)}`);
    if (pts.length) svg += `<polyline fill="none" stroke="${s.color}" stroke-width="2" points="${pts.join(' ')}"/>`;
    for (const p of pts) svg += `<circle cx="${p.split(',')[0]}" cy="${p.split(',')[1]}" r="2.5" fill="${s.color}"/>`;
    svg += `<text x="${W - RIGHT - 260 + i * 90}" y="${y0 + 12}" font-size="12" fill="${s.color}">● ${esc(s.label)}</text>`;
  });
  return svg;
}

export function chartSvg(rows) {
  const h = TOP + 3 * PANEL_H + 20;
  const body = [
    panel(rows, TOP, 'Resident memory', 'MB', [{ key: 'rss_mb', label: 'RSS', color: '#1f77b4' }]),
    panel(rows, TOP + PANEL_H, 'CPU', '% of a core', [{ key: 'cpu_pct', label: 'CPU', color: '#d62728' }]),
    panel(rows, TOP + 2 * PANEL_H, 'Speech end → translated sound', 'ms', [
      { key: 'lat_p50_ms', label: 'p50', color: '#2ca02c' },
      { key: 'lat_p90_ms', label: 'p90', color: '#ff7f0e' },
      { key: 'lat_max_ms', label: 'max', color: '#9467bd' },
    ]),
  ].join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${h}" font-family="sans-serif">` +
    `<rect width="100%" height="100%" fill="white"/>` +
    `<text x="${W / 2}" y="18" font-size="14" text-anchor="middle">vernalux soak run, ${rows.length} min (x: minutes)</text>${body}</svg>`;
}

export async function renderPlot(csvFile, pngFile) {
  const rows = readCsv(csvFile);
  const svg = chartSvg(rows);
  writeFileSync(pngFile.replace(/\.png$/, '.svg'), svg);
  const { launchChromium } = await import('../frontend/kit.mjs');
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: W, height: TOP + 3 * PANEL_H + 20 } });
    await page.setContent(`<!DOCTYPE html><html><body style="margin:0">${svg}</body></html>`);
    await page.locator('svg').screenshot({ path: pngFile });
  } finally {
    await browser.close();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [csv, png] = process.argv.slice(2);
  if (!csv || !png) {
    console.error('usage: node tests/soak/plot.mjs <soak.csv> <soak.png>');
    process.exit(2);
  }
  await renderPlot(csv, png);
  console.log(png);
}
