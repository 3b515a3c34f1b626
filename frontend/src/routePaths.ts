// Every page of the interface. The build writes an index.html into each page's folder so that
// the program's file server answers a reload of any page with the application itself.
export const ROUTE_PATHS = {
  welcome: '/',
  login: '/login',
  signup: '/signup',
  onboardingStep1: '/onboarding/step-1',
  onboardingStep2: '/onboarding/step-2',
  success: '/success',
  captions: '/captions',
  dashboard: '/dashboard',
  audioSourceSelection: '/dashboard/audioSourceSelection',
  liveSession: '/dashboard/liveSession',
  languageOutputSettings: '/dashboard/languageOutputSettings',
  schedule: '/dashboard/schedule',
  channel: '/dashboard/channel',
  pricing: '/dashboard/pricing',
} as const;

export type RoutePath = (typeof ROUTE_PATHS)[keyof typeof ROUTE_PATHS];

// Page folders below the root, e.g. "dashboard/schedule".
export function pageFolders(): string[] {
  return Object.values(ROUTE_PATHS)
    .filter((p) => p !== '/')
    .map((p) => p.slice(1));
}
