import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { dashboardApi } from '../lib/dashboardApi';
import { ApiError } from '../lib/http';
import { languageLabel, loadInputDevices, loadLayout } from './devices';
import { useServerStatus } from './serverStatus';

afterEach(() => vi.restoreAllMocks());

describe('device lists', () => {
  it.each([
    ['a list', { devices: [{ index: 3, name: 'USB mic', channels: 1, sample_rate: 48000, host_api: 'pulse' }] }, ['USB mic'], null],
    ['a failed listing with its text', { devices: [], error: 'no sound server' }, [], 'no sound server'],
    ['entries that are not devices dropped', { devices: [{ name: 'no index' }, 7, { index: 1, name: 'ok' }] }, ['ok'], null],
    ['an unexpected reply', 'nonsense', [], null],
  ])('%s', async (_name, reply, names, error) => {
    vi.spyOn(dashboardApi, 'getInputDevices').mockResolvedValue(reply);
    const got = await loadInputDevices();
    expect(got.items.map((d) => d.name)).toEqual(names);
    expect(got.error).toBe(error);
  });

  it('a layout that cannot be read is null', async () => {
    vi.spyOn(dashboardApi, 'getOutputDeviceLayout').mockRejectedValue(new ApiError('no such device', 500));
    expect(await loadLayout('output', 9)).toBeNull();
  });

  it('labels a language with its name and base code', () => {
    expect(languageLabel({ code: 'fr-FR', name: 'Français (French) 🇫🇷' })).toBe('Français (French) 🇫🇷 (fr)');
  });
});

describe('server reachability from list calls', () => {
  it('a call without an answer marks the server away; the watcher declares it back and counts the return', async () => {
    let up = true;
    vi.spyOn(globalThis, 'fetch').mockImplementation(async () => {
      if (!up) throw new TypeError('Failed to fetch');
      return new Response('{}');
    });
    const { result } = renderHook(() => useServerStatus());
    await waitFor(() => expect(result.current.reachable).toBe(true));
    const before = result.current.generation;

    up = false;
    vi.spyOn(dashboardApi, 'getInputDevices').mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await loadInputDevices();
    expect(result.current.reachable).toBe(false);

    // An answer, even a refusal, is not a reason to reload everything: the probe decides.
    vi.spyOn(dashboardApi, 'getInputDevices').mockRejectedValueOnce(new ApiError('boom', 500));
    await loadInputDevices();
    expect(result.current.reachable).toBe(false);

    up = true;
    await waitFor(() => expect(result.current.reachable).toBe(true), { timeout: 5000 });
    expect(result.current.generation).toBe(before + 1);
  });
});
