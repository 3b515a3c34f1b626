import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RouterProvider, createMemoryRouter } from 'react-router';
import { routes } from './router';
import { validToken } from './lib/testTokens';

function renderAt(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(<RouterProvider router={router} />);
  return router;
}

let savedToken = '';
beforeEach(() => {
  savedToken = '';
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      if (url === '/api/restore-auth-token') return new Response(JSON.stringify({ token: savedToken }), { status: 200 });
      if (url.startsWith('/api/v1/users/')) return new Response('{"username":"Ada Lovelace"}', { status: 200 });
      return new Response('{}', { status: 200 });
    }),
  );
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  document.cookie = 'auth-token=; path=/; max-age=0';
});

describe('entry and frame', () => {
  it('welcome → continue as guest → dashboard frame → logout → welcome, guard closed', async () => {
    const router = renderAt('/');
    fireEvent.click(await screen.findByRole('button', { name: 'Continue without an account' }));
    expect(await screen.findByRole('button', { name: 'Replay tour' })).toBeTruthy();
    expect(router.state.location.pathname).toBe('/dashboard/audioSourceSelection');
    expect(sessionStorage.getItem('guest-mode')).toBe('1');

    fireEvent.click(screen.getByRole('button', { name: 'Logout' }));
    expect(await screen.findByRole('button', { name: 'Continue without an account' })).toBeTruthy();
    expect(sessionStorage.getItem('guest-mode')).toBeNull();

    await act(() => router.navigate('/dashboard'));
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/'));
  });

  it.each([
    ['/dashboard', false, '/'],
    ['/dashboard/schedule', true, '/login'],
    ['/', true, '/login'],
  ])('no token: %s with has-signed-in=%s goes to %s', async (path, signedIn, want) => {
    if (signedIn) localStorage.setItem('has-signed-in', 'true');
    const router = renderAt(path);
    await vi.waitFor(() => expect(router.state.location.pathname).toBe(want));
  });

  it('a signed-in user sees initials and name from the user lookup', async () => {
    document.cookie = `auth-token=${validToken({ user_id: 9, email: 'ada@example.com' })}; path=/`;
    renderAt('/dashboard');
    expect(await screen.findByText('Ada Lovelace')).toBeTruthy();
    expect(screen.getByText('AL')).toBeTruthy();
  });

  it('the app token adopted at the welcome page leads to the dashboard', async () => {
    savedToken = validToken({ sub: 'u' });
    const router = renderAt('/');
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/dashboard'));
  });

  it('an unknown path shows the not-found page', async () => {
    renderAt('/dashboard/unknown-page');
    expect(await screen.findByText('This page could not be found.')).toBeTruthy();
    expect(screen.getByText('404')).toBeTruthy();
  });
});
