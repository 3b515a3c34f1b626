import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { resolveAuthToken } from '../lib/authToken';
import { hasSignedIn } from '../lib/storage';

// Welcome page: a token → /dashboard; none but signed in before → /login. Sign-in and sign-up
// pages: a token → /dashboard. Returns true once the page may show itself.
export function useEntryRedirect(page: 'welcome' | 'auth'): boolean {
  const navigate = useNavigate();
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let live = true;
    void resolveAuthToken().then((token) => {
      if (!live) return;
      if (token) navigate('/dashboard', { replace: true });
      else if (page === 'welcome' && hasSignedIn()) navigate('/login', { replace: true });
      else setReady(true);
    });
    return () => {
      live = false;
    };
  }, [navigate, page]);
  return ready;
}
