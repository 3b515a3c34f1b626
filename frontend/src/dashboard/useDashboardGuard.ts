import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { resolveAuthToken } from '../lib/authToken';
import { hasSignedIn, isGuestMode } from '../lib/storage';

// Guest mode or a resolved token admits the user; otherwise /login (signed in before) or /.
export function useDashboardGuard(): boolean {
  const navigate = useNavigate();
  const [allowed, setAllowed] = useState(false);
  useEffect(() => {
    let live = true;
    if (isGuestMode()) {
      setAllowed(true);
      return;
    }
    void resolveAuthToken().then((token) => {
      if (!live) return;
      if (token) setAllowed(true);
      else navigate(hasSignedIn() ? '/login' : '/', { replace: true });
    });
    return () => {
      live = false;
    };
  }, [navigate]);
  return allowed;
}
