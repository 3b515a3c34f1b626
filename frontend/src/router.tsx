import type { ComponentType } from 'react';
import { createBrowserRouter, type RouteObject } from 'react-router';
import { RootLayout } from './RootLayout';

// Each page is a chunk of its own, loaded when the page is first shown.
type PageModule = { default: ComponentType };
function page(load: () => Promise<PageModule>): Pick<RouteObject, 'lazy'> {
  return { lazy: async () => ({ Component: (await load()).default }) };
}

export const routes: RouteObject[] = [
  {
    // Pathless root: the language direction and the not-found page live here.
    Component: RootLayout,
    HydrateFallback: () => null,
    children: [
      { path: '/', ...page(() => import('./pages/WelcomePage')) },
      { path: '/login', ...page(() => import('./pages/LoginPage')) },
      { path: '/signup', ...page(() => import('./pages/SignupPage')) },
      { path: '/onboarding/step-1', ...page(() => import('./pages/OnboardingUsagePage')) },
      { path: '/onboarding/step-2', ...page(() => import('./pages/OnboardingLanguagePage')) },
      { path: '/success', ...page(() => import('./pages/SuccessPage')) },
      // A browser source for OBS: outside the frame, no sign-in.
      { path: '/captions', ...page(() => import('./captions/CaptionsPage')) },
      {
        path: '/dashboard',
        ...page(() => import('./dashboard/DashboardFrame')),
        children: [
          { index: true, ...page(() => import('./pages/DashboardHomePage')) },
          { path: 'audioSourceSelection', ...page(() => import('./pages/AudioSourceSelectionPage')) },
          { path: 'liveSession', ...page(() => import('./pages/LiveSessionPage')) },
          { path: 'languageOutputSettings', ...page(() => import('./pages/LanguageOutputSettingsPage')) },
          { path: 'schedule', ...page(() => import('./pages/SchedulePage')) },
          { path: 'channel', ...page(() => import('./pages/ChannelPage')) },
          { path: 'pricing', ...page(() => import('./pages/PricingPage')) },
        ],
      },
      { path: '*', ...page(() => import('./pages/NotFoundPage')) },
    ],
  },
];

export function createAppRouter() {
  return createBrowserRouter(routes);
}
