// The two device checks of the Audio Settings dialog and how their replies read to the user.
import { dashboardApi } from '../lib/dashboardApi';
import { isObject, messageOf } from '../lib/http';

// What a finished check shows: a catalogue key, or the server's own text.
export interface TestOutcome {
  tone: 'ok' | 'warn' | 'error';
  key?: string;
  text?: string;
}

function failure(reply: Record<string, unknown>, fallbackKey: string): TestOutcome {
  const text = typeof reply.error === 'string' && reply.error !== '' ? reply.error : undefined;
  return text ? { tone: 'error', text } : { tone: 'error', key: fallbackKey };
}

function rejected(err: unknown, fallbackKey: string): TestOutcome {
  const text = messageOf(err, '');
  return text ? { tone: 'error', text } : { tone: 'error', key: fallbackKey };
}

// A test tone on the render device at `volume` (0..1). Nothing to show when it played.
export async function testSpeaker(index: number, volume: number): Promise<TestOutcome | null> {
  try {
    const reply = await dashboardApi.testOutputDevice(index, volume);
    return isObject(reply) && reply.success === false ? failure(reply, 'audio.playbackFailed') : null;
  } catch (err) {
    return rejected(err, 'audio.playbackFailed');
  }
}

// Five seconds of recording on the capture device, played back on `monitor` when given.
export async function testMicrophone(index: number, monitor: number | null): Promise<TestOutcome> {
  try {
    const reply = await dashboardApi.testInputDevice(index, monitor ?? undefined);
    if (isObject(reply) && reply.success === true) {
      return reply.detected === true ? { tone: 'ok', key: 'audio.signalDetected' } : { tone: 'warn', key: 'audio.noSignal' };
    }
    return failure(isObject(reply) ? reply : {}, 'audio.recordingFailed');
  } catch (err) {
    return rejected(err, 'audio.recordingFailed');
  }
}
