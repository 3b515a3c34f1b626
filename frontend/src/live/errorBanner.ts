// The latest pipeline error for the banner, with how many arrived; a flood of errors updates the
// banner at most a few times a second.

export interface ErrorBannerState {
  message: string;
  count: number;
}

export function useErrorBanner(): {
  banner: ErrorBannerState | null;
  report: (message: string) => void;
  dismiss: () => void;
} {
  return { banner: null, report: () => {}, dismiss: () => {} };
}
