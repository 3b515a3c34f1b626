// The update notice's rules. The reply is the program's GET /api/app-update answer.
export const UPDATE_POLL_MS = 60_000;
export const UPDATE_POSTPONE_MS = 30 * 60_000;

export interface UpdateReply {
  state?: string;
  required?: boolean;
  latest_version?: string;
  release_notes?: string;
  [key: string]: unknown;
}

export function shouldShowUpdate(reply: UpdateReply | null, postponedAt: number | null, nowMs: number): boolean {
  if (!reply || reply.state !== 'ready') return false;
  if (reply.required === true) return true;
  return postponedAt === null || nowMs - postponedAt >= UPDATE_POSTPONE_MS;
}

export async function fetchUpdateStatus(): Promise<UpdateReply | null> {
  try {
    const resp = await fetch('/api/app-update', { cache: 'no-store' });
    if (!resp.ok) return null;
    const body: unknown = await resp.json();
    return body !== null && typeof body === 'object' && !Array.isArray(body) ? (body as UpdateReply) : null;
  } catch {
    return null;
  }
}

// null on success (the program quits to install), else the message key to show.
export async function startUpdateInstall(): Promise<'updates.endSession' | 'updates.failed' | null> {
  try {
    const resp = await fetch('/api/app-update/install', { method: 'POST' });
    if (resp.ok) return null;
    return resp.status === 409 ? 'updates.endSession' : 'updates.failed';
  } catch {
    return 'updates.failed';
  }
}
