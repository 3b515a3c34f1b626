import { render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { describe, expect, it } from 'vitest';
import { createI18n } from '../i18n';
import { StatusBadge, sessionBadge } from './StatusBadge';

describe('sessionBadge', () => {
  it.each([
    ['live', false, 'live'],
    ['live', true, 'live'], // a scheduled session that went live shows Live
    ['ended', false, 'ended'],
    ['ended', true, 'ended'],
    ['pending', false, 'pending'],
    ['pending', true, 'scheduled'],
    ['', true, 'scheduled'],
    ['something-new', false, 'pending'],
  ])('status %j, scheduled %s → %s', (status, scheduled, want) => {
    expect(sessionBadge(status, scheduled)).toBe(want);
  });
});

describe('StatusBadge', () => {
  it.each([
    ['live', 'Live', true],
    ['scheduled', 'Scheduled', false],
    ['pending', 'Pending', false],
    ['ended', 'Ended', false],
  ] as const)('%s reads %s (pulsing dot: %s)', (kind, text, dot) => {
    const { container } = render(
      <I18nextProvider i18n={createI18n('en')}>
        <StatusBadge kind={kind} />
      </I18nextProvider>,
    );
    expect(screen.getByText(text)).toBeTruthy();
    expect(container.querySelector('[aria-hidden="true"]') !== null).toBe(dot);
  });
});
