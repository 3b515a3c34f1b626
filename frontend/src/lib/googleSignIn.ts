import { absoluteApiUrl } from './config';
import { openInSystemBrowser } from './systemBrowser';

export function getGoogleAuthUrl(): string {
  return absoluteApiUrl('/login-google');
}

export function signInWithGoogle(): void {
  openInSystemBrowser(getGoogleAuthUrl());
}
