// What the dashboard frame tells the page inside it.
import { useOutletContext } from 'react-router';

export interface DashboardOutletContext {
  // The guided tour's step on screen (its key), or null.
  tourStep: string | null;
}

// The frame's context; a page shown outside the frame (a unit test) gets the defaults.
export function useDashboardContext(): DashboardOutletContext {
  return useOutletContext<DashboardOutletContext | undefined>() ?? { tourStep: null };
}
