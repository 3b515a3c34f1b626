import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createLoadedI18n } from '../i18n';
import { HOME_STEPS, LIVE_STEPS } from './steps';
import TourOverlay from './TourOverlay';

afterEach(cleanup);

async function show(step: (typeof HOME_STEPS)[number], index: number, total: number, lng: 'en' | 'fr' = 'en') {
  const i18n = await createLoadedI18n(lng);
  const handlers = { onNext: vi.fn(), onBack: vi.fn(), onSkip: vi.fn() };
  render(
    <I18nextProvider i18n={i18n}>
      <TourOverlay step={step} index={index} total={total} name="Ada" {...handlers} />
    </I18nextProvider>,
  );
  return handlers;
}

describe('tour overlay', () => {
  it('the welcome step greets by name, counts, and offers start and skip', async () => {
    const h = await show(HOME_STEPS[0], 0, 5);
    expect(await screen.findByRole('heading', { name: 'Welcome, Ada' })).toBeTruthy();
    expect(screen.getByText('1 / 5')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Start tour' }));
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    expect(h.onNext).toHaveBeenCalledOnce();
    expect(h.onSkip).toHaveBeenCalledOnce();
  });

  it('a list step shows its items; a middle step has Back, Next and Skip tour', async () => {
    document.body.insertAdjacentHTML('beforeend', '<nav id="tour-navigation">menu</nav>');
    const h = await show(HOME_STEPS[2], 2, 5, 'fr');
    expect(await screen.findByText('Tableau de bord :')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Retour' }));
    fireEvent.click(screen.getByRole('button', { name: 'Suivant' }));
    fireEvent.click(screen.getByRole('button', { name: 'Passer la visite' }));
    expect([h.onBack, h.onNext, h.onSkip].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
    document.getElementById('tour-navigation')?.remove();
  });

  it('a step waiting for the user has no Next button and says what to do', async () => {
    document.body.insertAdjacentHTML('beforeend', '<a id="start-button" href="#">start</a>');
    await show(HOME_STEPS[4], 4, 5);
    expect(await screen.findByText('Click the highlighted button to continue')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Finish' })).toBeNull();
    document.getElementById('start-button')?.remove();
  });

  it('the last step finishes', async () => {
    const last = LIVE_STEPS[LIVE_STEPS.length - 1];
    const h = await show(last, 12, 13);
    fireEvent.click(await screen.findByRole('button', { name: 'Finish' }));
    expect(h.onNext).toHaveBeenCalledOnce();
  });
});
