import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RouterProvider, createMemoryRouter } from 'react-router';
import { routes } from '../router';

type Reply = { status: number; body: string } | 'down';

function start(path: string, replies: Record<string, Reply>) {
  const fetchMock = vi.fn(async (url: string) => {
    const r = replies[url] ?? { status: 200, body: '{}' };
    if (r === 'down') throw new TypeError('Failed to fetch');
    return new Response(r.body, { status: r.status });
  });
  vi.stubGlobal('fetch', fetchMock);
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(<RouterProvider router={router} />);
  return { router, fetchMock };
}

const type = (placeholder: string, value: string) =>
  fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  document.cookie = 'auth-token=; path=/; max-age=0';
});

describe('sign-in', () => {
  it.each<[string, Reply, string]>([
    ['wrong password', { status: 401, body: '{"detail":"Invalid username or password"}' }, 'Invalid username or password'],
    ['422 detail list', { status: 422, body: '{"detail":[{"msg":"a"},{"msg":"b"}]}' }, 'a b'],
    ['500 plain text', { status: 500, body: 'boom' }, 'An error occurred'],
    ['reply with an error', { status: 200, body: '{"error":"Account locked"}' }, 'Account locked'],
    ['service down', 'down', 'Failed to fetch'],
  ])('%s shows its message', async (_name, reply, message) => {
    start('/login', { '/api/v1/login': reply });
    await screen.findByRole('button', { name: 'Login' });
    type('Enter your username', 'ada');
    type('Enter Password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Login' }));
    expect((await screen.findByRole('alert')).textContent).toContain(message);
    // Typing clears the error.
    type('Enter Password', 'pw2');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('an empty field sends nothing', async () => {
    const { fetchMock } = start('/login', {});
    await screen.findByRole('button', { name: 'Login' });
    type('Enter your username', 'ada');
    fireEvent.click(screen.getByRole('button', { name: 'Login' }));
    expect((await screen.findByRole('alert')).textContent).toContain('Please fill in all fields.');
    expect(fetchMock.mock.calls.some(([url]) => url === '/api/v1/login')).toBe(false);
  });

  it('success saves the access_token and goes to the dashboard', async () => {
    const token = 'h.eyJzdWIiOiJ1In0.s';
    const { router } = start('/login', { '/api/v1/login': { status: 200, body: JSON.stringify({ access_token: token }) } });
    await screen.findByRole('button', { name: 'Login' });
    type('Enter your username', 'ada');
    type('Enter Password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'Login' }));
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/dashboard'));
    expect(localStorage.getItem('auth-token')).toBe(token);
  });
});

describe('onboarding', () => {
  it('step 1 needs a choice, then stores it', async () => {
    const { router } = start('/onboarding/step-1', {});
    fireEvent.click(await screen.findByRole('button', { name: 'Next' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Please choose how you plan to use Vernalux.');
    fireEvent.click(screen.getByRole('radio', { name: /As a translator/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/onboarding/step-2'));
    expect(sessionStorage.getItem('onboard_usage_type')).toBe('translator');
  });

  it.each([
    ['translator', 'conversation'],
    ['stream', 'stream'],
  ])('step 2 with %s onboards and sets the live mode %s', async (usage, mode) => {
    sessionStorage.setItem('onboard_usage_type', usage);
    const { router, fetchMock } = start('/onboarding/step-2', {
      '/api/languages': { status: 200, body: '{"languages":[{"code":"fr-FR","name":"French"}]}' },
    });
    await screen.findByRole('option', { name: 'French' });
    fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'fr-FR' } });
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/success'));
    const onboard = fetchMock.mock.calls.find(([url]) => url === '/onboard') as unknown as [string, RequestInit];
    expect(JSON.parse(onboard[1].body as string)).toEqual({ usage_type: usage, language: 'fr-FR' });
    expect(localStorage.getItem('vernalux_live_mode')).toBe(mode);
    expect(sessionStorage.getItem('onboard_usage_type')).toBeNull();
  });

  it('step 2 without step 1 goes back', async () => {
    const { router } = start('/onboarding/step-2', {
      '/api/languages': { status: 200, body: '{"languages":[{"code":"de","name":"German"}]}' },
    });
    await screen.findByRole('option', { name: 'German' });
    fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'de' } });
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await vi.waitFor(() => expect(router.state.location.pathname).toBe('/onboarding/step-1'));
  });

  it('step 2 shows a language load failure', async () => {
    start('/onboarding/step-2', { '/api/languages': 'down' });
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to load languages.');
  });
});
