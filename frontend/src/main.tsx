import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { RouterProvider } from 'react-router';
import { ensureLanguage, i18n, storedLanguage } from './i18n';
import { createAppRouter } from './router';
import './styles/global.css';

const router = createAppRouter();
// The stored language's texts come first, so the first page is never shown in the wrong language;
// a chunk that fails to load leaves English.
void ensureLanguage(i18n, storedLanguage())
  .catch(() => undefined)
  .finally(() =>
    createRoot(document.getElementById('root')!).render(
      <StrictMode>
        <RouterProvider router={router} />
      </StrictMode>,
    ),
  );
