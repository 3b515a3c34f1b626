// The cloud service keys the program keeps for the user (GET/PUT /api/settings/cloud): what the
// program says about each (set or not, the last four characters, where it comes from) and the
// body of a change. A key typed here lives only in the dialog's memory until it is sent.
import { ApiError, isObject } from '../lib/http';
import type { CloudService } from './engines';

export type CloudKey =
  | 'spitch_api_key'
  | 'openai_api_key'
  | 'elevenlabs_api_key'
  | 'azure_speech_key'
  | 'azure_speech_region'
  | 'google_service_account';

export type FieldKind = 'secret' | 'region' | 'account';

export interface CloudField {
  key: CloudKey;
  kind: FieldKind;
  variable: string; // the environment variable that wins when set
  group: CloudService;
}

export const CLOUD_FIELDS: readonly CloudField[] = [
  { key: 'spitch_api_key', kind: 'secret', variable: 'SPITCH_API_KEY', group: 'spitch' },
  { key: 'openai_api_key', kind: 'secret', variable: 'OPENAI_API_KEY', group: 'openai' },
  { key: 'elevenlabs_api_key', kind: 'secret', variable: 'ELEVENLABS_API_KEY', group: 'elevenlabs' },
  { key: 'azure_speech_key', kind: 'secret', variable: 'AZURE_SPEECH_KEY', group: 'azure' },
  { key: 'azure_speech_region', kind: 'region', variable: 'AZURE_SPEECH_REGION', group: 'azure' },
  { key: 'google_service_account', kind: 'account', variable: 'GOOGLE_APPLICATION_CREDENTIALS', group: 'google' },
];

export interface FieldState {
  set: boolean;
  last4: string | null; // secrets: the last four characters, when the program tells them
  value: string | null; // the region (not a secret)
  clientEmail: string | null; // the service account's address
  fromEnvironment: boolean;
}

export type CloudSettings = Record<CloudKey, FieldState>;

const str = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

// Tolerant: a key that is missing or malformed reads as not set.
export function parseCloudSettings(reply: unknown): CloudSettings | null {
  if (!isObject(reply)) return null;
  const out = {} as CloudSettings;
  for (const f of CLOUD_FIELDS) {
    const v = reply[f.key];
    const set = isObject(v) && v.set === true;
    out[f.key] = {
      set,
      last4: set ? str((v as Record<string, unknown>).last4) : null,
      value: set ? str((v as Record<string, unknown>).value) : null,
      clientEmail: set ? str((v as Record<string, unknown>).client_email) : null,
      fromEnvironment: set && (v as Record<string, unknown>).source === 'environment',
    };
  }
  return out;
}

// What the user did to one field in the dialog.
export interface FieldDraft {
  value?: string; // a new key, region or service-account file text
  fileName?: string; // the picked service-account file
  remove?: boolean;
}

export type Drafts = Partial<Record<CloudKey, FieldDraft>>;

// The PUT body: only the fields that change; "" removes a saved value. Fields that the
// environment sets cannot be changed here and are never sent.
export function changesBody(current: CloudSettings, drafts: Drafts): Record<string, string> {
  const body: Record<string, string> = {};
  for (const f of CLOUD_FIELDS) {
    const d = drafts[f.key];
    const now = current[f.key];
    if (!d || now.fromEnvironment) continue;
    if (d.remove) {
      if (now.set) body[f.key] = '';
      continue;
    }
    if (d.value === undefined) continue;
    if (f.kind === 'region') {
      const region = d.value.trim();
      if (region !== (now.value ?? '')) body[f.key] = region;
    } else if (f.kind === 'secret') {
      const key = d.value.trim();
      if (key !== '') body[f.key] = key;
    } else if (d.value.trim() !== '') {
      body[f.key] = d.value;
    }
  }
  return body;
}

// The program's text for a refused call: its "message", else its plain-text reply, else the
// call's own message.
export function refusalMessage(err: unknown): string {
  if (err instanceof ApiError) {
    if (isObject(err.body) && typeof err.body.message === 'string' && err.body.message !== '') return err.body.message;
    if (typeof err.body === 'string' && err.body.trim() !== '') return err.body.trim();
  }
  return err instanceof Error && err.message !== '' ? err.message : String(err);
}
