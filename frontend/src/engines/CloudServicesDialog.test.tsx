import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createI18n } from '../i18n';
import { dashboardApi } from '../lib/dashboardApi';
import { ApiError } from '../lib/http';
import { noteServerReachable } from '../live/serverStatus';
import CloudServicesDialog from './CloudServicesDialog';
import { resetEngines } from './useEngines';

const SAVED = {
  spitch_api_key: { set: true, last4: 'wxyz', source: 'settings' },
  openai_api_key: { set: true, last4: '9876', source: 'environment' },
  elevenlabs_api_key: { set: false },
  azure_speech_key: { set: true, source: 'settings' },
  azure_speech_region: { set: true, value: 'westeurope', source: 'settings' },
  google_service_account: { set: false },
};

const SECRET = 'el-secret-key-ABCD1234';

function show(language: Parameters<typeof createI18n>[0] = 'en') {
  const onClose = vi.fn();
  render(
    <I18nextProvider i18n={createI18n(language)}>
      <CloudServicesDialog onClose={onClose} />
    </I18nextProvider>,
  );
  return { onClose };
}

const dialog = () => screen.getByRole('dialog', { name: 'Cloud services' });
const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const saveButton = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;

let getSettings: ReturnType<typeof vi.spyOn>;
let putSettings: ReturnType<typeof vi.spyOn>;
let getEngines: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 200 })));
  getSettings = vi.spyOn(dashboardApi, 'getCloudSettings').mockResolvedValue(SAVED);
  putSettings = vi.spyOn(dashboardApi, 'putCloudSettings');
  getEngines = vi.spyOn(dashboardApi, 'getEngines').mockResolvedValue({ stt: [], translation: [], tts: [] });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  localStorage.clear();
  sessionStorage.clear();
  noteServerReachable(true);
  resetEngines();
});

describe('what the dialog shows', () => {
  it('shows each value masked: set or not, the last four, the region, and environment values read-only', async () => {
    show();
    await screen.findByLabelText('Spitch API key');
    const status = (name: string) => document.getElementById(field(name).getAttribute('aria-describedby')!.split(' ')[0])!.textContent;
    expect(status('Spitch API key')).toBe('Set · ends in wxyz');
    expect(status('OpenAI API key')).toBe('Set · ends in 9876');
    expect(status('ElevenLabs API key')).toBe('Not set');
    expect(status('Azure Speech key')).toBe('Set');
    expect(status('Azure Speech region')).toBe('Set · westeurope');
    // Key fields are empty password fields; nothing of a key is ever in a field.
    for (const name of ['Spitch API key', 'OpenAI API key', 'ElevenLabs API key', 'Azure Speech key']) {
      expect(field(name).type).toBe('password');
      expect(field(name).value).toBe('');
    }
    expect(field('Azure Speech region').value).toBe('westeurope');
    // The environment wins: read-only with the variable named, and no Remove.
    expect(field('OpenAI API key').disabled).toBe(true);
    expect(screen.getByText('From the environment variable OPENAI_API_KEY; change it there.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Remove OpenAI API key' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Remove Spitch API key' })).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
  });

  // Brand names are the same in every language.
  it.each(['en', 'ar'] as const)('groups the fields under the services\' brand names (%s)', async (language) => {
    show(language);
    await screen.findAllByRole('group');
    expect(screen.getAllByRole('group').map((g) => g.querySelector('legend')!.textContent)).toEqual([
      'Spitch',
      'OpenAI',
      'ElevenLabs',
      'Azure Speech',
      'Google Cloud',
    ]);
  });

  it('is a real dialog: focus moves in, Escape closes without saving', async () => {
    const { onClose } = show();
    expect(document.activeElement).toBe(dialog());
    await screen.findByLabelText('Spitch API key');
    fireEvent.change(field('ElevenLabs API key'), { target: { value: SECRET } });
    fireEvent.keyDown(dialog(), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(putSettings).not.toHaveBeenCalled();
  });

  it.each<[string, unknown, string]>([
    ['a refused load shows the program\'s text', new ApiError('Request failed with status 403', 403, 'untrusted host'), 'Could not load the cloud settings: untrusted host'],
    ['an unexpected reply', 'not an object', 'Could not load the cloud settings: unexpected reply'],
  ])('%s, with Retry', async (_name, outcome, message) => {
    if (outcome instanceof Error) getSettings.mockRejectedValueOnce(outcome);
    else getSettings.mockResolvedValueOnce(outcome);
    show();
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain(message);
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    expect(await screen.findByLabelText('Spitch API key')).toBeTruthy();
    expect(getSettings).toHaveBeenCalledTimes(2);
  });

  it('with the program away it says so instead of a load error', async () => {
    getSettings.mockRejectedValue(new TypeError('Failed to fetch'));
    show();
    expect((await screen.findByRole('alert')).textContent).toContain('The Vernalux program is not answering.');
    expect(screen.queryByText(/Could not load the cloud settings/)).toBeNull();
  });
});

describe('saving', () => {
  it('sends only the changes, shows the new state and reloads the engines; the key is kept nowhere', async () => {
    const after = { ...SAVED, spitch_api_key: { set: false }, elevenlabs_api_key: { set: true, last4: '1234', source: 'settings' } };
    putSettings.mockResolvedValue(after);
    show();
    await screen.findByLabelText('Spitch API key');
    const enginesBefore = getEngines.mock.calls.length;
    fireEvent.change(field('ElevenLabs API key'), { target: { value: SECRET } });
    fireEvent.click(screen.getByRole('button', { name: 'Remove Spitch API key' }));
    expect(screen.getByText('Will be removed when you save.')).toBeTruthy();
    fireEvent.click(saveButton());
    expect(putSettings).toHaveBeenCalledWith({ elevenlabs_api_key: SECRET, spitch_api_key: '' });
    expect(await screen.findByText('Saved.')).toBeTruthy();
    expect(field('ElevenLabs API key').value).toBe('');
    expect(document.getElementById(field('ElevenLabs API key').getAttribute('aria-describedby')!.split(' ')[0])!.textContent).toBe(
      'Set · ends in 1234',
    );
    expect(screen.queryByRole('button', { name: 'Remove Spitch API key' })).toBeNull();
    await vi.waitFor(() => expect(getEngines.mock.calls.length).toBe(enginesBefore + 1));
    const stored = [localStorage, sessionStorage].flatMap((s) => Object.keys(s).map((k) => s.getItem(k) ?? ''));
    expect(stored.some((v) => v.includes(SECRET))).toBe(false);
    expect(document.cookie.includes(SECRET)).toBe(false);
  });

  it('Undo takes a removal back; the focus follows the button that replaces the pressed one', async () => {
    show();
    await screen.findByLabelText('Spitch API key');
    const remove = screen.getByRole('button', { name: 'Remove Spitch API key' });
    remove.focus();
    fireEvent.click(remove);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Undo' }));
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Remove Spitch API key' }));
    expect(saveButton().disabled).toBe(true);
  });

  it('shows the program\'s refusal and keeps what was typed', async () => {
    putSettings.mockRejectedValue(
      new ApiError('Request failed with status 400', 400, { status: 'error', message: 'google_service_account: not a service account key (no private_key)' }),
    );
    show();
    await screen.findByLabelText('Spitch API key');
    const file = new File(['{"type":"service_account","client_email":"a@b"}'], 'key.json', { type: 'application/json' });
    const input = dialog().querySelector('input[type="file"]') as HTMLInputElement;
    fireEvent.change(input, { target: { files: [file] } });
    expect(await screen.findByText('Chosen: key.json')).toBeTruthy();
    fireEvent.click(saveButton());
    expect(putSettings).toHaveBeenCalledWith({ google_service_account: '{"type":"service_account","client_email":"a@b"}' });
    expect((await screen.findByRole('alert')).textContent).toBe('google_service_account: not a service account key (no private_key)');
    expect(screen.getByText('Chosen: key.json')).toBeTruthy();
    expect(saveButton().disabled).toBe(false);
  });

  it('a picked file that is not JSON is refused before anything is sent', async () => {
    show();
    await screen.findByLabelText('Spitch API key');
    const input = dialog().querySelector('input[type="file"]') as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(['not json'], 'notes.txt')] } });
    expect((await screen.findByRole('alert')).textContent).toBe('The file notes.txt is not a JSON file.');
    expect(saveButton().disabled).toBe(true);
  });
});
