// Client of the control server's API (devices, languages, session control, SRT, engines and
// cloud service settings).
import { apiBaseUrl } from './config';
import { requestJSON } from './http';

const url = (path: string) => `${apiBaseUrl()}${path}`;

export interface Language {
  code: string;
  name: string;
  [key: string]: unknown;
}

export const dashboardApi = {
  getAudioSources: () => requestJSON<unknown>(url('/api/audio-sources')),
  getInputDevices: () => requestJSON<unknown>(url('/api/input-devices')),
  getOutputDevices: () => requestJSON<unknown>(url('/api/output-devices')),
  getInputDeviceLayout: (index: number) => requestJSON<unknown>(url(`/api/input-devices/${index}/layout`)),
  getOutputDeviceLayout: (index: number) => requestJSON<unknown>(url(`/api/output-devices/${index}/layout`)),
  testOutputDevice: (index: number, volume = 1) =>
    requestJSON<unknown>(url(`/api/output-devices/${index}/test?volume=${encodeURIComponent(volume)}`), { method: 'POST' }),
  testInputDevice: (index: number, outputDeviceIndex?: number) =>
    requestJSON<unknown>(
      url(
        `/api/input-devices/${index}/test` +
          (outputDeviceIndex === undefined ? '' : `?output_device_index=${encodeURIComponent(outputDeviceIndex)}`),
      ),
      { method: 'POST' },
    ),
  getApplications: () => requestJSON<unknown>(url('/api/applications')),
  getLanguages: () => requestJSON<unknown>(url('/api/languages')),
  startTranslation: (request: unknown) => requestJSON<unknown>(url('/api/translation/start'), { method: 'POST', body: request }),
  stopTranslation: () => requestJSON<unknown>(url('/api/translation/stop'), { method: 'POST' }),
  setMusicMode: (enabled: boolean) => requestJSON<unknown>(url('/api/translation/music'), { method: 'POST', body: { enabled } }),
  // An empty or missing passphrase is left out of the body.
  startSrtStream: (language: string, srtUrl: string, passphrase?: string) =>
    requestJSON<unknown>(url('/api/srt/start'), {
      method: 'POST',
      body: passphrase ? { language, srt_url: srtUrl, passphrase } : { language, srt_url: srtUrl },
    }),
  stopSrtStream: (language: string) =>
    requestJSON<unknown>(url('/api/srt/stop'), { method: 'POST', body: { language, srt_url: '', passphrase: '' } }),
  getSrtStatus: () => requestJSON<unknown>(url('/api/srt/status')),
  getEngines: () => requestJSON<unknown>(url('/api/engines')),
  getCloudSettings: () => requestJSON<unknown>(url('/api/settings/cloud')),
  // Only the keys present change; "" removes a saved value.
  putCloudSettings: (changes: Record<string, string>) =>
    requestJSON<unknown>(url('/api/settings/cloud'), { method: 'PUT', body: changes }),
};
