import { useEffect } from 'react';
import { I18nextProvider } from 'react-i18next';
import { Outlet } from 'react-router';
import { applyDocumentLanguage, i18n, storedLanguage } from './i18n';

export function RootLayout() {
  useEffect(() => applyDocumentLanguage(storedLanguage()), []);
  return (
    <I18nextProvider i18n={i18n}>
      <Outlet />
    </I18nextProvider>
  );
}
