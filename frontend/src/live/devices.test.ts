import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { dashboardApi } from '../lib/dashboardApi';
import { ApiError } from '../lib/http';
import { languageLabel, loadInputDevices, loadLayout } from './devices';
import { noteServerReachable, useServerStatus } from './serverStatus';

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
  it('a call without an answer marks the server away; any answer marks it back and counts the return', async () => {
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('{}')); // the watcher's own probe finds the server
    const { result } = renderHook(() => useServerStatus());
    noteServerReachable(true);
    const before = result.current.generation;

    vi.spyOn(dashboardApi, 'getInputDevices').mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await loadInputDevices();
    await waitFor(() => expect(result.current.reachable).toBe(false));

    vi.spyOn(dashboardApi, 'getInputDevices').mockRejectedValueOnce(new ApiError('boom', 500));
    await loadInputDevices();
    await waitFor(() => expect(result.current.reachable).toBe(true));
    expect(result.current.generation).toBe(before + 1);
  });
});
