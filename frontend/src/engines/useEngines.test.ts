import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { dashboardApi } from '../lib/dashboardApi';
import { ApiError } from '../lib/http';
import { noteServerReachable, useServerStatus } from '../live/serverStatus';
import { chooseEngine, currentEngineChoice, reloadEngines, resetEngines } from './useEngines';

const LISTS = {
  stt: [{ name: 'pocketsphinx', ready: true, local: true }],
  translation: [{ name: 'apertium', ready: true, local: true }],
  tts: [{ name: 'espeak-ng', ready: true, local: true }],
};

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  noteServerReachable(true);
  resetEngines();
});

describe('loading the providers', () => {
  it('one load at a time; a failed reload keeps the lists it had', async () => {
    const get = vi.spyOn(dashboardApi, 'getEngines').mockResolvedValue(LISTS);
    await Promise.all([reloadEngines(), reloadEngines()]);
    expect(get).toHaveBeenCalledTimes(1);
    expect(currentEngineChoice()).toEqual({ stt: 'pocketsphinx', translation: 'apertium', tts: 'espeak-ng' });
    get.mockRejectedValue(new ApiError('Request failed with status 404', 404));
    await reloadEngines();
    expect(currentEngineChoice().stt).toBe('pocketsphinx');
  });

  it.each<[string, unknown, boolean]>([
    ['an answer that refuses leaves the program reachable', new ApiError('Request failed with status 404', 404), true],
    ['no answer marks the program away', new TypeError('Failed to fetch'), false],
  ])('%s', async (_name, err, reachable) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')));
    const status = renderHook(() => useServerStatus());
    noteServerReachable(true);
    vi.spyOn(dashboardApi, 'getEngines').mockRejectedValue(err);
    await reloadEngines();
    expect(status.result.current.reachable).toBe(reachable);
    status.unmount();
    vi.unstubAllGlobals();
  });

  it('a choice is remembered in the local store, and only the provider names', async () => {
    vi.spyOn(dashboardApi, 'getEngines').mockResolvedValue({ ...LISTS, tts: [{ name: 'google', ready: true }, ...LISTS.tts] });
    await reloadEngines();
    expect(currentEngineChoice().tts).toBe('google');
    chooseEngine('tts', 'espeak-ng');
    expect(localStorage.getItem('vernalux_engines')).toBe('{"tts":"espeak-ng"}');
    resetEngines();
    expect(currentEngineChoice()).toEqual({ stt: '', translation: '', tts: 'espeak-ng' });
  });
});
