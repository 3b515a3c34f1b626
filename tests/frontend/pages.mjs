// Every page of the interface, for the accessibility checks and the screenshots. `guest`: opened
// in guest mode; `update`: with the update notice showing.
export const PAGES = [
  { path: '/', name: 'welcome' },
  { path: '/login', name: 'login' },
  { path: '/signup', name: 'signup' },
  { path: '/onboarding/step-1', name: 'onboarding-step-1' },
  { path: '/onboarding/step-2', name: 'onboarding-step-2' },
  { path: '/success', name: 'success', stay: true },
  { path: '/dashboard', name: 'dashboard', guest: true, update: true },
  { path: '/dashboard/audioSourceSelection', name: 'audio-source-selection', guest: true },
  { path: '/dashboard/liveSession', name: 'live-session', guest: true },
  { path: '/dashboard/languageOutputSettings', name: 'language-output-settings', guest: true },
  { path: '/dashboard/schedule', name: 'schedule', guest: true },
  { path: '/dashboard/channel', name: 'channel', guest: true },
  { path: '/dashboard/pricing', name: 'pricing', guest: true },
  { path: '/no/such/page', name: 'not-found' },
];
