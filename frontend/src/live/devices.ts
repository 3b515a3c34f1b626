// The control server's device, application and language lists, read tolerantly: a failed call or
// an unexpected reply is an empty list (with the server's "error" text when it gave one).
import { useCallback, useEffect, useRef, useState } from 'react';
import { dashboardApi } from '../lib/dashboardApi';
import { ApiError, isObject } from '../lib/http';
import { noteServerReachable, useServerStatus } from './serverStatus';

export interface AudioSource {
  id: string; // "microphone" | "application" | "mixed"
  name: string;
  icon: string;
}

export interface Device {
  index: number;
  name: string;
  channels: number;
  sample_rate: number;
  host_api: string;
}

export interface MonoChannel {
  index: number;
  label: string;
}

export interface ChannelLayout {
  device_index: number;
  name: string;
  max_channels: number;
  mono_channels: MonoChannel[];
  stereo_pairs: { left_index: number; right_index: number; label: string }[];
}

export interface Application {
  pid: number;
  name: string;
  display_name: string;
  is_active: boolean;
}

export interface Language {
  code: string;
  name: string;
}

export interface Listed<T> {
  items: T[];
  error: string | null; // the server's text for a failed listing, or the failed call's message
}

function listOf<T>(reply: unknown, key: string, keep: (v: unknown) => v is T): Listed<T> {
  if (!isObject(reply)) return { items: [], error: null };
  const raw = reply[key];
  const items = Array.isArray(raw) ? raw.filter(keep) : [];
  return { items, error: typeof reply.error === 'string' && reply.error !== '' ? reply.error : null };
}

// A call that failed without an answer (ApiError carries the status of an answer) shows the
// server is away; only the watcher's own probe declares it back, so a server that answers some
// calls and not others cannot make the pages reload in a loop.
async function load<T>(call: () => Promise<unknown>, key: string, keep: (v: unknown) => v is T): Promise<Listed<T>> {
  try {
    return listOf(await call(), key, keep);
  } catch (err) {
    if (!(err instanceof ApiError)) noteServerReachable(false);
    return { items: [], error: err instanceof Error ? err.message : String(err) };
  }
}

const isSource = (v: unknown): v is AudioSource => isObject(v) && typeof v.id === 'string' && typeof v.name === 'string';
const isDevice = (v: unknown): v is Device => isObject(v) && Number.isInteger(v.index) && typeof v.name === 'string';
const isApplication = (v: unknown): v is Application => isObject(v) && Number.isInteger(v.pid) && typeof v.name === 'string';
const isLanguage = (v: unknown): v is Language => isObject(v) && typeof v.code === 'string' && typeof v.name === 'string';

export const loadAudioSources = () => load(dashboardApi.getAudioSources, 'sources', isSource);
export const loadInputDevices = () => load(dashboardApi.getInputDevices, 'devices', isDevice);
export const loadOutputDevices = () => load(dashboardApi.getOutputDevices, 'devices', isDevice);
export const loadApplications = () => load(dashboardApi.getApplications, 'applications', isApplication);
export const loadLanguages = () => load(dashboardApi.getLanguages, 'languages', isLanguage);

function asLayout(v: unknown): ChannelLayout | null {
  if (!isObject(v) || !Array.isArray(v.mono_channels)) return null;
  return {
    device_index: Number(v.device_index),
    name: typeof v.name === 'string' ? v.name : '',
    max_channels: Number(v.max_channels) || 0,
    mono_channels: v.mono_channels.filter((c): c is MonoChannel => isObject(c) && Number.isInteger(c.index) && typeof c.label === 'string'),
    stereo_pairs: Array.isArray(v.stereo_pairs) ? (v.stereo_pairs as ChannelLayout['stereo_pairs']) : [],
  };
}

// A device's channel layout, or null when it cannot be read.
export async function loadLayout(kind: 'input' | 'output', index: number): Promise<ChannelLayout | null> {
  try {
    return asLayout(await (kind === 'input' ? dashboardApi.getInputDeviceLayout(index) : dashboardApi.getOutputDeviceLayout(index)));
  } catch {
    return null;
  }
}

// How a language is offered in pickers: its name, then the code before "-" in lower case in
// parentheses, e.g. "Français (French) 🇫🇷 (fr)".
export function languageLabel(lang: Language): string {
  return `${lang.name} (${lang.code.split('-')[0].toLowerCase()})`;
}

// The code before "-", lower-cased: "en-US" → "en".
export const baseCode = (code: string): string => code.split('-')[0].toLowerCase();

export interface AudioDevices {
  loading: boolean;
  sources: AudioSource[];
  inputs: Device[];
  outputs: Device[];
  applications: Application[];
  errors: string[]; // texts of lists that failed to load, for the page to show
  reload: () => void;
}

// The four lists a page with the audio settings needs, loaded together when the page is shown,
// again on `reload()`, and again whenever the control server comes back after being unreachable.
export function useAudioDevices(): AudioDevices {
  const { generation } = useServerStatus();
  const [state, setState] = useState<Omit<AudioDevices, 'reload'>>({
    loading: true,
    sources: [],
    inputs: [],
    outputs: [],
    applications: [],
    errors: [],
  });
  const [asked, setAsked] = useState(0);
  const latest = useRef(0);

  useEffect(() => {
    const ticket = ++latest.current;
    setState((s) => ({ ...s, loading: true }));
    void Promise.all([loadAudioSources(), loadInputDevices(), loadOutputDevices(), loadApplications()]).then(
      ([sources, inputs, outputs, applications]) => {
        if (ticket !== latest.current) return; // a newer load replaced this one
        setState({
          loading: false,
          sources: sources.items,
          inputs: inputs.items,
          outputs: outputs.items,
          applications: applications.items,
          errors: [sources, inputs, outputs, applications].flatMap((l) => (l.error ? [l.error] : [])),
        });
      },
    );
  }, [asked, generation]);

  const reload = useCallback(() => setAsked((n) => n + 1), []);
  return { ...state, reload };
}
