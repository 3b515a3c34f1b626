// Fakes of Google's speech services on one loopback port, for the program's "google" engines
// (GOOGLE_SPEECH_URL, GOOGLE_TRANSLATE_URL, GOOGLE_TTS_URL) and a service-account key file whose
// token address is this fake:
//   POST /token                    JWT-bearer grant; the assertion's RS256 signature is checked
//                                  against the key file's public key → an access token
//   POST /v1/speech:recognize      for audio louder than silence the next of `transcripts` (in
//                                  turn: the program drops a translation that repeats a recent
//                                  one), else no result
//   POST /language/translate/v2    "[<target>] <text>"
//   POST /v1/text:synthesize       a WAV of a 440 Hz tone, LINEAR16 at 24 kHz
// Every request is recorded; the three service routes refuse a bearer the token route did not
// issue. `env` is what the program needs in its environment.
import { generateKeyPairSync, createVerify, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

export const TTS_RATE = 24000;

// A mono 16-bit WAV file of `samples` (numbers from -1 to 1).
export function encodeWav(samples, rate) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), 2 * i));
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVE', 8);
  h.write('fmt ', 12);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20); // PCM
  h.writeUInt16LE(1, 22); // mono
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

export function tone({ hz = 440, seconds = 1, amplitude = 0.3, rate = TTS_RATE } = {}) {
  return Array.from({ length: Math.round(seconds * rate) }, (_, i) => amplitude * Math.sin((2 * Math.PI * hz * i) / rate));
}

// RMS (0 to 1) of little-endian 16-bit samples.
export function rmsOfPcm16(buf) {
  let sum = 0;
  const n = Math.floor(buf.length / 2);
  for (let i = 0; i < n; i++) sum += (buf.readInt16LE(2 * i) / 32768) ** 2;
  return n ? Math.sqrt(sum / n) : 0;
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function verifyAssertion(assertion, publicKey, audience) {
  const parts = String(assertion).split('.');
  if (parts.length !== 3) return 'assertion is not a JWT';
  const verifier = createVerify('RSA-SHA256');
  verifier.update(`${parts[0]}.${parts[1]}`);
  if (!verifier.verify(publicKey, Buffer.from(parts[2], 'base64url'))) return 'bad signature';
  let claims;
  try {
    claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return 'claims are not JSON';
  }
  if (claims.aud !== audience) return `audience ${claims.aud} is not ${audience}`;
  const now = Date.now() / 1000;
  if (!(claims.iat <= now + 60 && claims.exp > now)) return 'assertion is not valid now';
  return null;
}

export const TRANSCRIPTS = [
  'hello world',
  'good morning everyone',
  'thank you for coming tonight',
  'please take your seats',
  'the next speaker is from Lagos',
  'questions come at the end',
  'lunch is served downstairs',
  'see you all tomorrow',
];

// `transcripts`: what recognition returns for non-silent audio, in turn; `silenceRms`: the level
// (0 to 1) under which audio counts as silence.
export async function startFakeGoogle({ transcripts = TRANSCRIPTS, silenceRms = 0.005 } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vx-fake-google-'));
  const { privateKey, publicKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const issued = new Set();
  const requests = [];
  // translateDelayMs: how long the translation service takes to answer.
  const state = { transcripts: [...transcripts], heard: 0, translateDelayMs: 0, ttsWav: encodeWav(tone(), TTS_RATE) };

  const send = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  let tokenUri = '';
  const server = http.createServer(async (req, res) => {
    const raw = await readBody(req);
    const url = new URL(req.url, 'http://fake');
    const entry = { method: req.method, path: url.pathname, headers: req.headers, at: Date.now() };
    requests.push(entry);
    if (req.method === 'POST' && url.pathname === '/token') {
      const form = new URLSearchParams(raw);
      if (form.get('grant_type') !== 'urn:ietf:params:oauth:grant-type:jwt-bearer') {
        return send(res, 400, { error: 'unsupported_grant_type' });
      }
      const problem = verifyAssertion(form.get('assertion'), publicKey, tokenUri);
      entry.problem = problem;
      if (problem) return send(res, 400, { error: 'invalid_grant', error_description: problem });
      const token = `ya29.${randomBytes(12).toString('hex')}`;
      issued.add(token);
      return send(res, 200, { access_token: token, token_type: 'Bearer', expires_in: 3600 });
    }
    const bearer = (req.headers.authorization ?? '').replace(/^Bearer /, '');
    if (!issued.has(bearer)) return send(res, 401, { error: { code: 401, message: 'Request had invalid authentication credentials.' } });
    let body;
    try {
      body = JSON.parse(raw);
    } catch {
      return send(res, 400, { error: { code: 400, message: 'Invalid JSON payload received.' } });
    }
    entry.body = body;
    if (req.method === 'POST' && url.pathname === '/v1/speech:recognize') {
      const pcm = Buffer.from(body?.audio?.content ?? '', 'base64');
      entry.seconds = pcm.length / 2 / (body?.config?.sampleRateHertz || 16000);
      entry.rms = rmsOfPcm16(pcm);
      if (entry.rms < silenceRms) return send(res, 200, {});
      entry.transcript = state.transcripts[state.heard++ % state.transcripts.length];
      return send(res, 200, { results: [{ alternatives: [{ transcript: entry.transcript, confidence: 0.9 }] }] });
    }
    if (req.method === 'POST' && url.pathname === '/language/translate/v2') {
      if (state.translateDelayMs > 0) await new Promise((r) => setTimeout(r, state.translateDelayMs));
      const q = Array.isArray(body?.q) ? body.q : [body?.q ?? ''];
      return send(res, 200, { data: { translations: q.map((t) => ({ translatedText: `[${body?.target}] ${t}` })) } });
    }
    if (req.method === 'POST' && url.pathname === '/v1/text:synthesize') {
      return send(res, 200, { audioContent: state.ttsWav.toString('base64') });
    }
    send(res, 404, { error: { code: 404, message: 'Not found' } });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  tokenUri = `${url}/token`;

  const credentials = path.join(dir, 'service-account.json');
  writeFileSync(
    credentials,
    JSON.stringify({
      type: 'service_account',
      project_id: 'vernalux-tests',
      private_key_id: randomBytes(8).toString('hex'),
      private_key: privateKey.export({ type: 'pkcs8', format: 'pem' }),
      client_email: 'tests@vernalux-tests.iam.gserviceaccount.com',
      token_uri: tokenUri,
    }),
    { mode: 0o600 },
  );

  return {
    url,
    credentials,
    env: {
      GOOGLE_SPEECH_URL: url,
      GOOGLE_TRANSLATE_URL: url,
      GOOGLE_TTS_URL: url,
      GOOGLE_APPLICATION_CREDENTIALS: credentials,
    },
    state,
    requests,
    requestsTo: (p) => requests.filter((r) => r.path === p),
    // Recognition requests that carried sound (not the engines' warm-up silence).
    heard: () => requests.filter((r) => r.path === '/v1/speech:recognize' && r.rms >= silenceRms),
    stop: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => {
          rmSync(dir, { recursive: true, force: true });
          resolve();
        });
      }),
  };
}
