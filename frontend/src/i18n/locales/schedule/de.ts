import type { ScheduleTexts } from './en';

const schedule: ScheduleTexts = {
  title: 'Zeitplan',
  subtitle: 'Richten Sie Streams im Voraus ein, damit beim Livegang nichts mehr zu konfigurieren bleibt.',
  newSession: 'Neue geplante Sitzung',
  tabs: 'Geplante Einträge',
  tabLive: 'Live-Sitzung',
  tabVideo: 'Geplantes Video',
  noSessions: 'Noch keine geplanten Sitzungen',
  noSessionsHint: 'Sitzungen, die Sie im Voraus planen, erscheinen hier.',
  noVideos: 'Noch keine geplanten Videos',
  noVideosHint: 'Videos, deren Wiedergabe Sie planen, erscheinen hier.',
  scheduledFor: 'Geplant für',
  link: 'Link',
  copyLink: 'Link kopieren',
  copyLinkFor: 'Link kopieren: {title}',
  sessionOptions: 'Sitzungsoptionen',
  sessionOptionsFor: 'Sitzungsoptionen: {title}',
  manage: 'Verwalten',
  manageFor: 'Verwalten: {title}',
  deleteFor: 'Löschen: {title}',
  noLanguages: 'Keine',
  editSession: 'Geplante Sitzung bearbeiten',
  editVideo: 'Geplantes Video bearbeiten',
  earliestSession: 'Wählen Sie eine Zeit ab jetzt.',
  earliestVideo: 'Videos brauchen 5 Minuten Vorbereitung: Wählen Sie eine Zeit mindestens 5 Minuten ab jetzt.',
  tooEarly: 'Diese Zeit liegt vor der frühestmöglichen.',
};

export default schedule;
