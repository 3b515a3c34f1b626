// English texts of the "liveOutput" section (reference for the other languages).
const liveOutput = {
  title: 'Live Output',
  pair: 'From {from} to {to}',
  streaming: 'STREAMING',
  conversation: 'CONVERSATION',
  sessionStarted: 'Session started',
  pipelineActive: 'Translation pipeline active',
  empty: 'Start recording to see live translations here',
  translating: 'Translating…',
  translated: 'Translated',
  latency: '{ms} ms',
  arrivedAt: 'Arrived at {time}',
  segments: 'Live translations, newest first',
  announce: 'Translation: {text}',
  export: {
    label: 'Export transcript',
    copyText: 'Copy text',
    downloadText: 'Download text',
    copySrt: 'Copy .srt',
    downloadSrt: 'Download .srt',
    copied: 'Transcript copied',
    copyFailed: 'Could not copy the transcript',
    downloaded: 'Transcript downloaded',
    nothing: 'Nothing to export yet',
  },
  summary: {
    title: 'Session Summary',
    duration: 'Duration',
    audioSource: 'Audio Source',
    languagePair: 'Language Pair',
    playbackUrl: 'Playback URL',
    transcript: 'Transcript',
    startNew: 'Start new session',
    close: 'Close summary',
  },
};

export default liveOutput;
