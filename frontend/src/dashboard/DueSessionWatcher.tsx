// The due-session watcher of the dashboard frame: at once and every 15 s it lists the platform
// sessions; a scheduled session that is due opens its live page (a full page load) when nothing
// is live, otherwise the user is asked whether to end the live one and join. Each session is
// handled once per frame; every failure here is silent.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { isolated } from '../lib/bidi';
import { dashboardApi } from '../lib/dashboardApi';
import { sessionsApi } from '../lib/livePlatformApi';
import { SESSION_KEYS, readSession, writeSession } from '../live/stores';
import { readScheduleMap } from '../schedule/localSchedule';
import { WATCH_INTERVAL_MS, liveSessionPath, watchStep, watchedSessions, type WatchedSession } from './dueSessions';

interface Conflict {
  due: WatchedSession;
  live: WatchedSession;
}

const fullPageLoad = (path: string) => window.location.assign(path);

export function DueSessionWatcher({ enabled, load = fullPageLoad }: { enabled: boolean; load?: (path: string) => void }) {
  const { t } = useTranslation();
  const found = useRef(new Set<string>());
  const [conflict, setConflict] = useState<Conflict | null>(null);
  const [joining, setJoining] = useState(false);
  const conflictRef = useRef<Conflict | null>(null);
  conflictRef.current = conflict;

  const open = useCallback(
    (due: WatchedSession) => {
      writeSession(SESSION_KEYS.sessionId, due.id);
      load(liveSessionPath(due.id));
    },
    [load],
  );

  useEffect(() => {
    if (!enabled) return;
    let alive = true;
    let busy = false;
    async function tick() {
      if (busy) return;
      busy = true;
      try {
        const sessions = watchedSessions(await sessionsApi.list());
        if (!alive) return;
        const windowSessionId = readSession(SESSION_KEYS.sessionId) || null;
        // The session on offer stops being due once this window shows it or it left "pending".
        const shown = conflictRef.current;
        if (shown) {
          const now = sessions.find((s) => s.id === shown.due.id);
          if (!now || now.status !== 'pending' || shown.due.id === windowSessionId) setConflict(null);
          return;
        }
        const action = watchStep({ sessions, now: Date.now(), windowSessionId, found: found.current, starts: readScheduleMap('start') });
        if (action.kind === 'none') return;
        found.current.add(action.due.id);
        if (action.kind === 'open') open(action.due);
        else setConflict({ due: action.due, live: action.live });
      } catch {
        // the platform is away or refused: try again next time
      } finally {
        busy = false;
      }
    }
    void tick();
    const id = setInterval(() => void tick(), WATCH_INTERVAL_MS);
    return () => {
      alive = false;
      clearInterval(id);
    };
  }, [enabled, open]);

  if (!conflict) return null;

  async function join(c: Conflict) {
    setJoining(true);
    await dashboardApi.stopTranslation().catch(() => undefined);
    await sessionsApi.update(c.live.id, { status: 'ended' }).catch(() => undefined);
    writeSession(SESSION_KEYS.joinedScheduleTitle, c.due.title);
    open(c.due);
  }

  const untitled = t('live.untitledSession');
  return (
    <ConfirmDialog
      title={t('conflict.title')}
      confirmLabel={t('conflict.join')}
      busyLabel={t('conflict.ending')}
      cancelLabel={t('common.cancel')}
      busy={joining}
      onConfirm={() => void join(conflict)}
      onCancel={() => setConflict(null)}
    >
      <p>{t('conflict.body', { due: isolated(conflict.due.title.trim() || untitled), live: isolated(conflict.live.title.trim() || untitled) })}</p>
    </ConfirmDialog>
  );
}
