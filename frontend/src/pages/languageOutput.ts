// The language-and-output page's start request: the spoken language and, for every other
// language, the render device's channels that carry it.
import type { Language } from '../live/devices';
import type { EngineChoice } from '../engines/engines';
import { audioSourceBody, engineFields, type AudioSourceChoice, type StartRequest } from '../live/startRequest';

const FLAGS: Record<string, string> = {
  'en-US': '🇺🇸',
  'ja-JP': '🇯🇵',
  'fr-FR': '🇫🇷',
  'pt-BR': '🇧🇷',
  'es-ES': '🇪🇸',
  'ar-XA': '🌍',
  'cmn-CN': '🇨🇳',
  'it-IT': '🇮🇹',
};

export const flagOf = (code: string): string => FLAGS[code] ?? '🌐';

export interface InterpretingChoice {
  audio: AudioSourceChoice;
  spoken: string;
  languages: readonly Language[];
  outputDeviceIndex: number | null;
  ticked: Readonly<Record<string, readonly number[]>>; // channel indices by language code
  engines: EngineChoice;
}

export function buildInterpretingRequest(c: InterpretingChoice): StartRequest {
  const inputChannels = c.audio.inputChannels && c.audio.inputChannels.length > 0 ? c.audio.inputChannels : null;
  return {
    audio_source: audioSourceBody({ ...c.audio, inputChannels }),
    languages: {
      input_language: c.spoken,
      output_channels: c.languages
        .filter((l) => l.code !== c.spoken)
        .map((l) => {
          const channels = c.ticked[l.code] ?? [];
          const routed = channels.length > 0 && c.outputDeviceIndex !== null;
          return {
            language: l.code,
            device_index: routed ? c.outputDeviceIndex : null,
            channel_indices: routed ? [...channels] : null,
          };
        }),
    },
    pipeline_mode: 'streaming',
    ...engineFields(c.engines),
  };
}
