import { describe, expect, it } from 'vitest';
import { ApiError } from '../lib/http';
import { changesBody, parseCloudSettings, refusalMessage, type CloudSettings, type Drafts } from './cloudSettings';

const REPLY = {
  spitch_api_key: { set: true, last4: 'wxyz', source: 'settings' },
  openai_api_key: { set: true, last4: '9876', source: 'environment' },
  elevenlabs_api_key: { set: false },
  azure_speech_key: { set: true, source: 'settings' }, // short: no last four
  azure_speech_region: { set: true, value: 'westeurope', source: 'settings' },
  google_service_account: { set: true, client_email: 'vx@proj.iam.gserviceaccount.com', source: 'settings' },
};

const current = parseCloudSettings(REPLY) as CloudSettings;

describe('parseCloudSettings', () => {
  it('reads what the program says about each key', () => {
    expect(current.spitch_api_key).toStrictEqual({ set: true, last4: 'wxyz', value: null, clientEmail: null, fromEnvironment: false });
    expect(current.openai_api_key.fromEnvironment).toBe(true);
    expect(current.azure_speech_key).toStrictEqual({ set: true, last4: null, value: null, clientEmail: null, fromEnvironment: false });
    expect(current.azure_speech_region.value).toBe('westeurope');
    expect(current.google_service_account.clientEmail).toBe('vx@proj.iam.gserviceaccount.com');
  });

  it('a missing or malformed key reads as not set', () => {
    const s = parseCloudSettings({ spitch_api_key: 'set', openai_api_key: { set: 'true', last4: 'abcd' } }) as CloudSettings;
    expect(s.spitch_api_key.set).toBe(false);
    expect(s.openai_api_key).toStrictEqual({ set: false, last4: null, value: null, clientEmail: null, fromEnvironment: false });
    expect(s.google_service_account.set).toBe(false);
    expect(parseCloudSettings('nope')).toBeNull();
  });
});

describe('changesBody', () => {
  it.each<[string, Drafts, Record<string, string>]>([
    ['nothing touched', {}, {}],
    ['a new key, trimmed', { elevenlabs_api_key: { value: '  el-key-123456 ' } }, { elevenlabs_api_key: 'el-key-123456' }],
    ['a blank key field changes nothing', { spitch_api_key: { value: '   ' } }, {}],
    ['remove a saved key', { spitch_api_key: { remove: true } }, { spitch_api_key: '' }],
    ['remove what is not set sends nothing', { elevenlabs_api_key: { remove: true } }, {}],
    ['a key the environment sets is never sent', { openai_api_key: { value: 'sk-new' } }, {}],
    ['nor removed', { openai_api_key: { remove: true } }, {}],
    ['a changed region', { azure_speech_region: { value: ' northeurope ' } }, { azure_speech_region: 'northeurope' }],
    ['the same region is no change', { azure_speech_region: { value: 'westeurope' } }, {}],
    ['an emptied region removes it', { azure_speech_region: { value: '' } }, { azure_speech_region: '' }],
    [
      'a service-account file is sent as read',
      { google_service_account: { value: '{"type": "service_account"}\n', fileName: 'key.json' } },
      { google_service_account: '{"type": "service_account"}\n' },
    ],
    [
      'several at once',
      { spitch_api_key: { remove: true }, azure_speech_key: { value: 'az-123456789' } },
      { spitch_api_key: '', azure_speech_key: 'az-123456789' },
    ],
  ])('%s', (_name, drafts, want) => {
    expect(changesBody(current, drafts)).toStrictEqual(want);
  });
});

describe('refusalMessage', () => {
  it.each<[string, unknown, string]>([
    ['the program\'s JSON message', new ApiError('Request failed with status 400', 400, { status: 'error', message: 'unknown setting "x"' }), 'unknown setting "x"'],
    ['a plain-text reply', new ApiError('An error occurred', 403, 'untrusted host\n'), 'untrusted host'],
    ['a reply without either', new ApiError('Request failed with status 500', 500, {}), 'Request failed with status 500'],
    ['no answer at all', new TypeError('Failed to fetch'), 'Failed to fetch'],
  ])('%s', (_name, err, want) => expect(refusalMessage(err)).toBe(want));
});
