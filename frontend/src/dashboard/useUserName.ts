import { useEffect, useState } from 'react';
import { authApi } from '../lib/authApi';
import { tokenEmail, tokenUserId } from '../lib/jwt';
import { STORE_KEYS, getCookie } from '../lib/storage';

// The token's email at once, then the account's user name when the lookup gives one.
export function useUserName(enabled: boolean): string {
  const [name, setName] = useState('');
  useEffect(() => {
    if (!enabled) return;
    const token = getCookie(STORE_KEYS.authToken);
    if (!token) return;
    let live = true;
    setName(tokenEmail(token) ?? '');
    const id = tokenUserId(token);
    if (id) {
      authApi
        .getUser(id)
        .then((user) => {
          if (live && user && typeof user.username === 'string' && user.username !== '') setName(user.username);
        })
        .catch(() => undefined);
    }
    return () => {
      live = false;
    };
  }, [enabled]);
  return name;
}
