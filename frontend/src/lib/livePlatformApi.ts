// Client of the maker's live-streaming platform. The bearer token goes only to the configured
// platform base address; nothing a page or a stored value holds can change that address.
import { livePlatformUrl } from './config';
import { isObject } from './http';
import { STORE_KEYS, getCookie } from './storage';

export class PlatformError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'PlatformError';
    this.status = status;
  }
}

// "[status] text": the reply's "detail", else "error", else "message", else "reason" (a string
// unchanged, anything else as JSON), else the whole reply as JSON, else "Request failed with
// status N" (no body or not JSON).
export function platformErrorMessage(status: number, bodyText: string): string {
  let text = `Request failed with status ${status}`;
  let body: unknown;
  let parsed = false;
  if (bodyText !== '') {
    try {
      body = JSON.parse(bodyText);
      parsed = true;
    } catch {
      parsed = false;
    }
  }
  if (parsed) {
    text = JSON.stringify(body);
    if (isObject(body)) {
      for (const key of ['detail', 'error', 'message', 'reason']) {
        const v = body[key];
        if (v === undefined || v === null) continue;
        text = typeof v === 'string' ? v : JSON.stringify(v);
        break;
      }
    }
  }
  return `[${status}] ${text}`;
}

async function call<T>(path: string, init: { method?: string; json?: unknown; form?: FormData } = {}): Promise<T> {
  const headers: Record<string, string> = {};
  if (!init.form) headers['Content-Type'] = 'application/json';
  const token = getCookie(STORE_KEYS.authToken);
  if (token) headers.Authorization = `Bearer ${token}`;
  const resp = await fetch(`${livePlatformUrl()}${path}`, {
    method: init.method ?? 'GET',
    headers,
    body: init.form ?? (init.json === undefined ? undefined : JSON.stringify(init.json)),
  });
  const text = await resp.text();
  if (!resp.ok) throw new PlatformError(platformErrorMessage(resp.status, text), resp.status);
  if (resp.status === 204 || resp.headers.get('Content-Length') === '0' || text === '') return undefined as T;
  return JSON.parse(text) as T;
}

export interface PlatformSession {
  id: string;
  title: string;
  languages: string[];
  status: 'pending' | 'live' | 'ended';
  created_at: string;
  thumbnail_id?: string | null;
}

export interface ScheduledItem {
  id: string;
  title: string;
  status: string;
  created_at?: string | null;
  scheduled_at?: string | null;
  ended_at?: string | null;
  creator_id?: string | null;
  thumbnail_id?: string | null;
  thumbnail_url?: string | null;
}

const enc = encodeURIComponent;

export const sessionsApi = {
  list: () => call<{ sessions: PlatformSession[] }>('/me/sessions'),
  create: (body: { title: string; languages: string[]; thumbnail_id?: string | null; media_mode: string }) =>
    call<{ session: PlatformSession; stream_keys: unknown[] }>('/sessions', { method: 'POST', json: body }),
  get: (id: string) => call<PlatformSession>(`/sessions/${enc(id)}`),
  delete: (id: string) => call<void>(`/sessions/${enc(id)}`, { method: 'DELETE' }),
  update: (id: string, body: { status: 'live' | 'ended' } | { title: string }) =>
    call<void>(`/sessions/${enc(id)}`, { method: 'PATCH', json: body }),
  getIngestUrls: (id: string) =>
    call<{ ingest_urls: { type: 'video' | 'audio'; language: string; srt_url: string }[] }>(`/sessions/${enc(id)}/ingest-urls`),
  getPlaybackUrl: (id: string) => call<{ playback_url: string }>(`/sessions/${enc(id)}/playback-url`),
  uploadThumbnail: (file: Blob) => {
    const form = new FormData();
    form.append('file', file);
    return call<{ thumbnail_id: string }>('/thumbnails', { method: 'POST', form });
  },
  getThumbnailUrl: (id: string) => call<{ thumbnail_url: string }>(`/sessions/${enc(id)}/thumbnail`),
};

export const scheduledContentApi = {
  list: (cursor?: string) =>
    call<{ items: ScheduledItem[] }>(`/me/scheduled-content${cursor ? `?cursor=${enc(cursor)}` : ''}`),
  get: (id: string) => call<{ schedule: ScheduledItem }>(`/me/scheduled-content/${enc(id)}`),
  update: (id: string, body: { title: string; scheduled_at: string }) =>
    call<void>(`/me/scheduled-content/${enc(id)}`, { method: 'PATCH', json: body }),
};

// A scheduled item as a row of the session list.
export function scheduledItemAsRow(item: ScheduledItem): { status: 'pending' | 'live' | 'ended'; languages: string[]; created: string } {
  let status: 'pending' | 'live' | 'ended' = 'pending';
  if (item.status === 'starting' || item.status === 'live') status = 'live';
  else if (item.status === 'ended' || item.status === 'cancelled' || item.status === 'failed') status = 'ended';
  return { status, languages: [], created: item.created_at || item.scheduled_at || '' };
}
