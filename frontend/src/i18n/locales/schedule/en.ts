// English texts of the "schedule" section (reference for the other languages).
const schedule = {
  title: 'Schedule',
  subtitle: "Set up streams ahead of time so there's nothing left to configure when it's time to go live.",
  newSession: 'New scheduled session',
  tabs: 'Scheduled items',
  tabLive: 'Live session',
  tabVideo: 'Scheduled video',
  noSessions: 'No scheduled sessions yet',
  noSessionsHint: 'Sessions you schedule ahead of time will show up here.',
  noVideos: 'No scheduled videos yet',
  noVideosHint: 'Videos you schedule to play will show up here.',
  scheduledFor: 'Scheduled for',
  link: 'Link',
  copyLink: 'Copy link',
  copyLinkFor: 'Copy link: {title}',
  sessionOptions: 'Session options',
  sessionOptionsFor: 'Session options: {title}',
  manage: 'Manage',
  manageFor: 'Manage: {title}',
  deleteFor: 'Delete: {title}',
  noLanguages: 'None',
  editSession: 'Edit scheduled session',
  editVideo: 'Edit scheduled video',
  earliestSession: 'Choose a time from now on.',
  earliestVideo: 'Videos need 5 minutes to get ready: choose a time at least 5 minutes from now.',
  tooEarly: 'This time is earlier than allowed.',
};

export default schedule;
export type ScheduleTexts = typeof schedule;
