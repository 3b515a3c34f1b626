// The dashboard home: the way into a live interpretation, and the user's sessions on the live
// platform (open one, or delete it). The platform being away only hides the list.
import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Link, useNavigate } from 'react-router';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { FormError } from '../components/FormError';
import { StatusBadge, sessionBadge } from '../components/StatusBadge';
import ui from '../components/ui.module.css';
import { liveSessionPath } from '../dashboard/dueSessions';
import { useDashboardContext } from '../dashboard/outletContext';
import { isolated } from '../lib/bidi';
import { isObject } from '../lib/http';
import { sessionsApi } from '../lib/livePlatformApi';
import { SESSION_KEYS, writeSession } from '../live/stores';
import { forgetScheduledSession, readScheduleMap } from '../schedule/localSchedule';
import { TOUR_TARGETS } from '../tour/steps';
import { createdParts, homeSessions, shortId, type HomeSession } from './dashboardHome';
import styles from './DashboardHomePage.module.css';

type Listing = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; sessions: HomeSession[] };

const EXAMPLE_ID = 'example';

export default function DashboardHomePage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const { tourStep } = useDashboardContext();
  const [listing, setListing] = useState<Listing>({ state: 'loading' });
  const [confirm, setConfirm] = useState<{ session: HomeSession; busy: boolean } | null>(null);
  const [deleteError, setDeleteError] = useState('');

  useEffect(() => {
    let alive = true;
    sessionsApi
      .list()
      .then((reply) => alive && setListing({ state: 'ready', sessions: homeSessions(reply) }))
      .catch(() => alive && setListing({ state: 'failed' }));
    return () => {
      alive = false;
    };
  }, []);

  const sessions = listing.state === 'ready' ? listing.sessions : [];
  // While the tour points at the list and there is nothing in it, an example row stands in.
  const example: HomeSession | null =
    sessions.length === 0 && tourStep === 'sessions-list'
      ? { id: EXAMPLE_ID, title: t('dashboard.exampleSession'), languages: ['en', 'fr'], status: 'ended', createdAt: new Date().toISOString(), thumbnailId: null }
      : null;
  const rows = example ? [example] : sessions;
  const starts = readScheduleMap('start');

  function open(id: string) {
    writeSession(SESSION_KEYS.sessionId, id);
    navigate(liveSessionPath(id));
  }

  async function remove(session: HomeSession) {
    setConfirm({ session, busy: true });
    try {
      await sessionsApi.delete(session.id);
      forgetScheduledSession(session.id);
      setListing((l) => (l.state === 'ready' ? { state: 'ready', sessions: l.sessions.filter((s) => s.id !== session.id) } : l));
    } catch (e) {
      setDeleteError((e instanceof Error && e.message) || t('errors.deleteSession'));
    }
    setConfirm(null);
  }

  const stop = (e: MouseEvent) => e.stopPropagation();

  return (
    <div className={styles.page}>
      <section className={styles.hero} aria-labelledby="home-hero-title">
        <div className={styles.heroText}>
          <h1 id="home-hero-title" className={styles.heroTitle}>
            <span>{t('dashboard.heroLine1')}</span> <span className={styles.accent}>{t('dashboard.heroLine2')}</span>
          </h1>
          <p className={styles.heroSubtitle}>{t('dashboard.heroSubtitle')}</p>
        </div>
        <Link className={`${ui.button} ${styles.start}`} to="/dashboard/audioSourceSelection" id={TOUR_TARGETS.startButton}>
          <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
            <path d="M12 3a3 3 0 00-3 3v6a3 3 0 006 0V6a3 3 0 00-3-3zM5 11a7 7 0 0014 0M12 18v3" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
          </svg>
          {t('dashboard.startInterpretation')}
        </Link>
      </section>

      <section id={TOUR_TARGETS.sessionsList} className={styles.sessions} aria-labelledby={rows.length > 0 ? 'home-sessions-title' : undefined}>
        {listing.state === 'loading' && !example && (
          <p className={styles.loading} role="status">
            <span className={`${styles.spinner} ${ui.spinning}`} aria-hidden="true" />
            {t('common.loading')}
          </p>
        )}
        <FormError message={deleteError} onDismiss={() => setDeleteError('')} />
        {rows.length > 0 && (
          <>
            <h2 id="home-sessions-title" className={styles.sessionsTitle}>
              {t('dashboard.sessions')}
            </h2>
            <div className={ui.tableWrap}>
              <table className={`${ui.table} ${styles.table}`}>
                <thead>
                  <tr>
                    <th scope="col">{t('dashboard.columns.title')}</th>
                    <th scope="col">{t('dashboard.columns.languages')}</th>
                    <th scope="col">{t('dashboard.columns.status')}</th>
                    <th scope="col">{t('dashboard.columns.created')}</th>
                    <th scope="col">
                      <span className={styles.actionHead}>{t('dashboard.columns.action')}</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((s) => {
                    const isExample = s.id === EXAMPLE_ID && s === example;
                    const openable = !isExample && s.status !== 'ended';
                    const title = s.title.trim() || t('common.untitled');
                    const created = createdParts(s.createdAt, i18n.language);
                    return (
                      <tr key={s.id} data-session={s.id} className={openable ? styles.openable : undefined} onClick={openable ? () => open(s.id) : undefined}>
                        <td>
                          <div className={styles.titleCell}>
                            <Thumbnail session={s} skip={isExample} />
                            <span className={styles.titleText}>
                              <span className={styles.title}>{title}</span>
                              {!isExample && <span className={styles.id}>
                                  <bdi dir="ltr">{shortId(s.id)}</bdi>
                                </span>}
                            </span>
                          </div>
                        </td>
                        <td>
                          <span className={styles.codes}>
                            {s.languages.map((l) => (
                              <span key={l} className={styles.code} lang="en">
                                {l.toUpperCase()}
                              </span>
                            ))}
                          </span>
                        </td>
                        <td>
                          <StatusBadge kind={sessionBadge(s.status, s.id in starts)} />
                        </td>
                        <td>
                          {created ? (
                            <span className={styles.created}>
                              <span>{created.date}</span>
                              <span className={styles.time}>{created.time}</span>
                            </span>
                          ) : (
                            '—'
                          )}
                        </td>
                        <td>
                          <div className={styles.actions}>
                            {openable && (
                              <button
                                type="button"
                                className={s.status === 'live' ? styles.rejoin : styles.goLive}
                                onClick={(e) => {
                                  stop(e);
                                  open(s.id);
                                }}
                              >
                                {s.status === 'live' ? t('dashboard.rejoin') : t('dashboard.goLive')}
                              </button>
                            )}
                            {!isExample && (
                              <button
                                type="button"
                                className={styles.delete}
                                aria-label={`${t('dashboard.deleteSession')}: ${title}`}
                                title={t('dashboard.deleteSession')}
                                onClick={(e) => {
                                  stop(e);
                                  setDeleteError('');
                                  setConfirm({ session: s, busy: false });
                                }}
                              >
                                <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
                                  <path
                                    d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"
                                    fill="none"
                                    stroke="currentColor"
                                    strokeWidth="1.8"
                                    strokeLinecap="round"
                                    strokeLinejoin="round"
                                  />
                                </svg>
                              </button>
                            )}
                          </div>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          </>
        )}
      </section>

      {confirm && (
        <ConfirmDialog
          title={t('dashboard.deleteSession')}
          confirmLabel={t('common.delete')}
          busyLabel={t('common.deleting')}
          cancelLabel={t('common.cancel')}
          busy={confirm.busy}
          danger
          onConfirm={() => void remove(confirm.session)}
          onCancel={() => setConfirm(null)}
        >
          <p>{t('dashboard.deleteConfirm', { title: isolated(confirm.session.title.trim() || t('common.untitled')) })}</p>
        </ConfirmDialog>
      )}
    </div>
  );
}

// The session's picture, fetched per row; a placeholder stands in when there is none or it does
// not load.
function Thumbnail({ session, skip }: { session: HomeSession; skip: boolean }) {
  const [url, setUrl] = useState<string | null>(null);
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    if (skip || !session.thumbnailId) return;
    let alive = true;
    sessionsApi
      .getThumbnailUrl(session.id)
      .then((r: unknown) => {
        if (alive && isObject(r) && typeof r.thumbnail_url === 'string' && r.thumbnail_url !== '') setUrl(r.thumbnail_url);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [session.id, session.thumbnailId, skip]);
  if (!url || broken) {
    return (
      <span className={styles.thumbPlaceholder} data-thumb="placeholder" aria-hidden="true">
        <svg width="20" height="20" viewBox="0 0 24 24">
          <path d="M4 6h16v12H4zM4 15l5-4 4 3 3-2 4 3" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinejoin="round" />
          <circle cx="15.5" cy="9.5" r="1.5" fill="currentColor" />
        </svg>
      </span>
    );
  }
  return <img className={styles.thumb} data-thumb="image" src={url} alt="" width={64} height={40} onError={() => setBroken(true)} />;
}
