// The scheduling page: scheduled live sessions (a table) and scheduled videos (cards) on two tabs,
// with copying a session's watch address, editing and deleting, and the wizard for a new session.
import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { StatusBadge } from '../components/StatusBadge';
import ui from '../components/ui.module.css';
import { CopyLinkButton } from '../schedule/CopyLinkButton';
import { DeleteDialog } from '../schedule/DeleteDialog';
import { EditDialog } from '../schedule/EditDialog';
import { useScheduleItems, type ScheduleRow } from '../schedule/items';
import { OptionsMenu } from '../schedule/OptionsMenu';
import styles from '../schedule/schedule.module.css';
import { ScheduleWizard } from '../schedule/wizard/ScheduleWizard';
import { createdParts } from './dashboardHome';

type Tab = 'live' | 'video';
const TABS: Tab[] = ['live', 'video'];

export default function SchedulePage() {
  const { t } = useTranslation();
  const { rows, loading, sessionsError, videosError, reload } = useScheduleItems();
  const [tab, setTab] = useState<Tab>('live');
  const [editing, setEditing] = useState<ScheduleRow | null>(null);
  const [deleting, setDeleting] = useState<ScheduleRow | null>(null);
  const [removed, setRemoved] = useState<ReadonlySet<string>>(new Set());
  const [wizardOpen, setWizardOpen] = useState(false);
  const tabRefs = useRef<Record<Tab, HTMLButtonElement | null>>({ live: null, video: null });

  const shown = useMemo(() => rows.filter((r) => !removed.has(`${r.kind}:${r.id}`)), [rows, removed]);
  const sessions = shown.filter((r) => r.kind === 'session');
  const videos = shown.filter((r) => r.kind === 'video');

  function onTabKey(e: KeyboardEvent) {
    const rtl = getComputedStyle(e.currentTarget).direction === 'rtl';
    const at = TABS.indexOf(tab);
    let next: number | null = null;
    if (e.key === 'ArrowRight') next = at + (rtl ? -1 : 1);
    else if (e.key === 'ArrowLeft') next = at + (rtl ? 1 : -1);
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = TABS.length - 1;
    if (next === null) return;
    e.preventDefault();
    const to = TABS[(next + TABS.length) % TABS.length];
    setTab(to);
    tabRefs.current[to]?.focus();
  }

  const firstLoad = loading && rows.length === 0;

  return (
    <section className={styles.page}>
      <div className={styles.head}>
        <div>
          <h1 className={styles.title}>{t('schedule.title')}</h1>
          <p className={styles.subtitle}>{t('schedule.subtitle')}</p>
        </div>
        <button type="button" className={ui.button} onClick={() => setWizardOpen(true)}>
          <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
            <path d="M12 5v14M5 12h14" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" />
          </svg>
          {t('schedule.newSession')}
        </button>
      </div>

      <div role="tablist" aria-label={t('schedule.tabs')} className={styles.tabs} onKeyDown={onTabKey}>
        {TABS.map((k) => (
          <button
            key={k}
            ref={(el) => {
              tabRefs.current[k] = el;
            }}
            id={`schedule-tab-${k}`}
            type="button"
            role="tab"
            aria-selected={tab === k}
            aria-controls={`schedule-panel-${k}`}
            tabIndex={tab === k ? 0 : -1}
            className={styles.tab}
            onClick={() => setTab(k)}
          >
            {k === 'live' ? t('schedule.tabLive') : t('schedule.tabVideo')}
            {!firstLoad && !(k === 'live' ? sessionsError : videosError) && (
              <span className={styles.count}>{k === 'live' ? sessions.length : videos.length}</span>
            )}
          </button>
        ))}
      </div>

      {TABS.map((k) => {
        const list = k === 'live' ? sessions : videos;
        const error = k === 'live' ? sessionsError : videosError;
        return (
          <div
            key={k}
            id={`schedule-panel-${k}`}
            role="tabpanel"
            aria-labelledby={`schedule-tab-${k}`}
            aria-busy={loading || undefined}
            hidden={tab !== k}
            tabIndex={0}
            className={styles.panel}
          >
            {firstLoad ? (
              <p className={styles.state} role="status">
                <span className={`${styles.spinner} ${ui.spinning}`} aria-hidden="true" />
                {t('common.loading')}
              </p>
            ) : (
              <>
                {error && (
                  <p role="alert" className={ui.error}>
                    {error}
                  </p>
                )}
                {list.length === 0 && !error && <Empty tab={k} />}
                {list.length > 0 &&
                  (k === 'live' ? (
                    <SessionTable rows={list} onEdit={setEditing} onDelete={setDeleting} />
                  ) : (
                    <VideoCards rows={list} onEdit={setEditing} onDelete={setDeleting} />
                  ))}
              </>
            )}
          </div>
        );
      })}

      {editing && (
        <EditDialog
          row={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            reload();
          }}
        />
      )}
      {deleting && (
        <DeleteDialog
          row={deleting}
          onClose={() => setDeleting(null)}
          onDeleted={(r) => {
            setDeleting(null);
            setRemoved((s) => new Set(s).add(`${r.kind}:${r.id}`));
            // The control that opened the dialog went with the row: the focus goes to the list.
            setTimeout(() => {
              const active = document.activeElement;
              if (!active || active === document.body) document.getElementById(`schedule-panel-${tab}`)?.focus();
            }, 0);
          }}
        />
      )}
      {/* Closing reloads too: the wizard may have ended an overlapping item before it was left. */}
      <ScheduleWizard
        open={wizardOpen}
        onClose={() => {
          setWizardOpen(false);
          reload();
        }}
        rows={shown}
        onScheduled={reload}
      />
    </section>
  );
}

function Empty({ tab }: { tab: Tab }) {
  const { t } = useTranslation();
  return (
    <div className={styles.empty}>
      <svg width="40" height="40" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round">
        <rect x="3.5" y="5" width="17" height="15" rx="2" />
        <path d="M3.5 9.5h17M8 3v4M16 3v4" />
      </svg>
      <p className={styles.emptyTitle}>{tab === 'live' ? t('schedule.noSessions') : t('schedule.noVideos')}</p>
      <p className={ui.muted}>{tab === 'live' ? t('schedule.noSessionsHint') : t('schedule.noVideosHint')}</p>
    </div>
  );
}

function When({ iso }: { iso: string | null }) {
  const { i18n } = useTranslation();
  const v = createdParts(iso ?? '', i18n.language);
  if (!v) return <span className={ui.muted}>—</span>;
  return (
    <span className={styles.when}>
      <span>{v.date}</span>
      <span className={ui.muted}>{v.time}</span>
    </span>
  );
}

interface ListProps {
  rows: ScheduleRow[];
  onEdit: (row: ScheduleRow) => void;
  onDelete: (row: ScheduleRow) => void;
}

function SessionTable({ rows, onEdit, onDelete }: ListProps) {
  const { t } = useTranslation();
  return (
    <div className={ui.tableWrap}>
      <table className={`${ui.table} ${styles.table}`}>
        <thead>
          <tr>
            <th scope="col">{t('dashboard.columns.title')}</th>
            <th scope="col">{t('dashboard.columns.languages')}</th>
            <th scope="col">{t('dashboard.columns.status')}</th>
            <th scope="col">{t('dashboard.columns.created')}</th>
            <th scope="col">{t('schedule.scheduledFor')}</th>
            <th scope="col">{t('schedule.link')}</th>
            <th scope="col">
              <span className={ui.srOnly}>{t('schedule.sessionOptions')}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => {
            const title = r.title || t('common.untitled');
            return (
              <tr key={r.id}>
                <th scope="row" className={styles.titleCell}>
                  <span className={styles.rowTitle} dir="auto">
                    {title}
                  </span>
                  {r.description && (
                    <span className={styles.rowDescription} dir="auto">
                      {r.description}
                    </span>
                  )}
                </th>
                <td>
                  {r.languages.length ? (
                    <span className={styles.langs}>
                      {r.languages.map((l) => (
                        <span key={l} className={styles.lang}>
                          {l}
                        </span>
                      ))}
                    </span>
                  ) : (
                    <span className={ui.muted}>{t('schedule.noLanguages')}</span>
                  )}
                </td>
                <td>
                  <StatusBadge kind={r.status} />
                </td>
                <td>
                  <When iso={r.createdAt} />
                </td>
                <td>
                  <When iso={r.scheduledAt} />
                </td>
                <td>
                  <CopyLinkButton row={r} />
                </td>
                <td className={styles.optionsCell}>
                  <OptionsMenu
                    label={t('schedule.sessionOptionsFor', { title })}
                    actions={[
                      { label: t('common.edit'), onSelect: () => onEdit(r) },
                      { label: t('common.delete'), danger: true, onSelect: () => onDelete(r) },
                    ]}
                  />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function VideoCards({ rows, onEdit, onDelete }: ListProps) {
  const { t } = useTranslation();
  return (
    <ul className={styles.cards}>
      {rows.map((r) => {
        const title = r.title || t('common.untitled');
        return (
          <li key={r.id} className={styles.card}>
            <Thumbnail url={r.thumbnailUrl} />
            <div className={styles.cardBody}>
              <div className={styles.cardTop}>
                <h2 className={styles.cardTitle} dir="auto">
                  {title}
                </h2>
                <StatusBadge kind={r.status} />
              </div>
              <p className={styles.cardWhen}>
                <span className={ui.muted}>{t('schedule.scheduledFor')}</span> <When iso={r.scheduledAt} />
              </p>
              <div className={styles.cardActions}>
                <button type="button" className={ui.secondary} aria-label={t('schedule.manageFor', { title })} onClick={() => onEdit(r)}>
                  {t('schedule.manage')}
                </button>
                <button type="button" className={styles.iconDanger} aria-label={t('schedule.deleteFor', { title })} onClick={() => onDelete(r)}>
                  <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" focusable="false" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round">
                    <path d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3" />
                  </svg>
                </button>
              </div>
            </div>
          </li>
        );
      })}
    </ul>
  );
}

// The video's picture, or a placeholder when it has none or it does not load.
function Thumbnail({ url }: { url: string | null }) {
  const [broken, setBroken] = useState<string | null>(null);
  if (!url || broken === url) {
    return (
      <div className={styles.thumbPlaceholder} aria-hidden="true">
        <svg width="36" height="36" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinejoin="round">
          <rect x="3" y="5" width="18" height="14" rx="2" />
          <path d="M10 9.5v5l4.5-2.5z" fill="currentColor" />
        </svg>
      </div>
    );
  }
  return <img className={styles.thumb} src={url} alt="" onError={() => setBroken(url)} />;
}
