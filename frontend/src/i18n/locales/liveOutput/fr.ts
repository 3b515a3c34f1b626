import type { Catalogue } from '../en';

const liveOutput: NonNullable<Catalogue['liveOutput']> = {
  title: 'Sortie en direct',
  pair: 'De {from} vers {to}',
  streaming: 'DIFFUSION',
  conversation: 'CONVERSATION',
  sessionStarted: 'Session démarrée',
  pipelineActive: 'Chaîne de traduction active',
  empty: "Lancez l'enregistrement pour voir les traductions en direct ici",
  translating: 'Traduction…',
  translated: 'Traduit',
  latency: '{ms} ms',
  arrivedAt: 'Reçu à {time}',
  segments: 'Traductions en direct, les plus récentes en premier',
  announce: 'Traduction : {text}',
  export: {
    label: 'Exporter la transcription',
    copyText: 'Copier le texte',
    downloadText: 'Télécharger le texte',
    copySrt: 'Copier le .srt',
    downloadSrt: 'Télécharger le .srt',
    copied: 'Transcription copiée',
    copyFailed: 'Impossible de copier la transcription',
    downloaded: 'Transcription téléchargée',
    nothing: 'Rien à exporter pour le moment',
  },
  summary: {
    title: 'Résumé de la session',
    duration: 'Durée',
    audioSource: 'Source audio',
    languagePair: 'Paire de langues',
    playbackUrl: 'URL de lecture',
    transcript: 'Transcription',
    startNew: 'Nouvelle session',
    close: 'Fermer le résumé',
  },
};

export default liveOutput;
