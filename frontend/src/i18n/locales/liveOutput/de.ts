import type { Catalogue } from '../en';

const liveOutput: NonNullable<Catalogue['liveOutput']> = {
  title: 'Live-Ausgabe',
  pair: 'Von {from} nach {to}',
  streaming: 'STREAMING',
  conversation: 'GESPRÄCH',
  sessionStarted: 'Sitzung gestartet',
  pipelineActive: 'Übersetzung aktiv',
  empty: 'Starten Sie die Aufnahme, um hier Live-Übersetzungen zu sehen',
  translating: 'Wird übersetzt…',
  translated: 'Übersetzt',
  latency: '{ms} ms',
  arrivedAt: 'Eingegangen um {time}',
  segments: 'Live-Übersetzungen, neueste zuerst',
  announce: 'Übersetzung: {text}',
  export: {
    label: 'Transkript exportieren',
    copyText: 'Text kopieren',
    downloadText: 'Text herunterladen',
    copySrt: '.srt kopieren',
    downloadSrt: '.srt herunterladen',
    copied: 'Transkript kopiert',
    copyFailed: 'Transkript konnte nicht kopiert werden',
    downloaded: 'Transkript heruntergeladen',
    nothing: 'Noch nichts zu exportieren',
  },
  summary: {
    title: 'Sitzungsübersicht',
    duration: 'Dauer',
    audioSource: 'Audioquelle',
    languagePair: 'Sprachpaar',
    playbackUrl: 'Wiedergabe-URL',
    transcript: 'Transkript',
    startNew: 'Neue Sitzung starten',
    close: 'Übersicht schließen',
  },
};

export default liveOutput;
