import { lazy, Suspense, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { NavLink, Outlet, useLocation, useNavigate } from 'react-router';
import { LanguagePicker } from '../components/LanguagePicker';
import { authApi } from '../lib/authApi';
import { clearAuthToken } from '../lib/authToken';
import { initialsOf } from '../lib/names';
import { STORE_KEYS, isGuestMode, readString, removeKey } from '../lib/storage';
import { TOUR_TARGETS } from '../tour/steps';
import { useTour } from '../tour/useTour';
import styles from './DashboardFrame.module.css';
import { DueSessionWatcher } from './DueSessionWatcher';
import type { DashboardOutletContext } from './outletContext';
import { UpdateNotice } from './UpdateNotice';
import { useDashboardGuard } from './useDashboardGuard';
import { useUserName } from './useUserName';

const TourOverlay = lazy(() => import('../tour/TourOverlay'));
const SettingsDialogHost = lazy(() => import('../audio/SettingsDialogHost'));
const CloudServicesDialog = lazy(() => import('../engines/CloudServicesDialog'));

function dashboardTarget(): string {
  const sessionId = readString('session', 'sessionId');
  return sessionId ? `/dashboard/liveSession?sessionId=${encodeURIComponent(sessionId)}` : '/dashboard';
}

export default function DashboardFrame() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const allowed = useDashboardGuard();
  const name = useUserName(allowed);
  const [menuOpen, setMenuOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [cloudOpen, setCloudOpen] = useState(false);
  const tour = useTour(allowed);

  useEffect(() => setMenuOpen(false), [location.pathname]);
  useEffect(() => {
    if (!menuOpen) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setMenuOpen(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [menuOpen]);

  if (!allowed) return null;

  function logout() {
    if (isGuestMode()) {
      removeKey('session', STORE_KEYS.guestMode);
      navigate('/');
      return;
    }
    // The program's saved copy must be gone before the sign-in page looks for a token.
    void clearAuthToken().then(() => navigate('/login'));
    authApi.logout().catch(() => undefined);
  }

  const links = [
    { to: '/dashboard/schedule', label: t('sidebar.schedule') },
    { to: '/dashboard/channel', label: t('sidebar.channel') },
    { to: '/dashboard/pricing', label: t('sidebar.pricing') },
  ];
  const navClass = ({ isActive }: { isActive: boolean }) => `${styles.navItem} ${isActive ? styles.active : ''}`;

  return (
    <div className={styles.frame}>
      <nav
        id={TOUR_TARGETS.navigation}
        className={`${styles.sidebar} ${menuOpen ? styles.open : ''}`}
        aria-label={t('sidebar.dashboard')}
      >
        <div className={styles.sidebarTop}>
          <button type="button" className={styles.logo} onClick={() => navigate(dashboardTarget())}>
            <img src="/favicon.svg" alt="" width={28} height={28} />
            <span>{t('auth.brand')}</span>
          </button>
          <button type="button" className={styles.closeMenu} onClick={() => setMenuOpen(false)}>
            {t('sidebar.closeMenu')}
          </button>
        </div>
        <ul className={styles.navList}>
          <li>
            <NavLink to={dashboardTarget()} end className={navClass}>
              {t('sidebar.dashboard')}
            </NavLink>
          </li>
          {links.map((l) => (
            <li key={l.to}>
              <NavLink to={l.to} className={navClass}>
                {l.label}
              </NavLink>
            </li>
          ))}
          <li>
            <button id="menu-settings" type="button" className={styles.navItem} aria-haspopup="dialog" onClick={() => setSettingsOpen(true)}>
              {t('sidebar.settings')}
            </button>
          </li>
          <li>
            <button id="menu-cloud-services" type="button" className={styles.navItem} aria-haspopup="dialog" onClick={() => setCloudOpen(true)}>
              {t('engines.cloud.menu')}
            </button>
          </li>
        </ul>
        <button type="button" className={`${styles.navItem} ${styles.logout}`} onClick={logout}>
          {t('sidebar.logout')}
        </button>
      </nav>
      {menuOpen && <div className={styles.scrim} onClick={() => setMenuOpen(false)} aria-hidden="true" />}
      <div className={styles.main}>
        <header className={styles.header}>
          <button type="button" className={styles.menuButton} onClick={() => setMenuOpen(true)} aria-label={t('header.openMenu')}>
            <span aria-hidden="true">☰</span>
          </button>
          <div className={styles.headerEnd}>
            <LanguagePicker />
            <button type="button" className={styles.headerButton} onClick={tour.replay}>
              {t('header.replayTour')}
            </button>
            <button type="button" className={styles.iconButton} aria-label={t('header.notifications')}>
              <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
                <path
                  d="M18 16v-5a6 6 0 10-12 0v5l-2 2h16l-2-2zM10 20a2 2 0 004 0"
                  fill="none"
                  stroke="currentColor"
                  strokeWidth="1.8"
                  strokeLinecap="round"
                  strokeLinejoin="round"
                />
              </svg>
            </button>
            <div className={styles.user}>
              <span className={styles.avatar} aria-hidden="true">
                {initialsOf(name) || (
                  <svg width="18" height="18" viewBox="0 0 24 24">
                    <circle cx="12" cy="8" r="4" fill="currentColor" />
                    <path d="M4 21a8 8 0 0116 0z" fill="currentColor" />
                  </svg>
                )}
              </span>
              <span className={styles.userText}>
                <span className={styles.userName}>{name}</span>
                <span className={styles.userRole}>{t('header.userRole')}</span>
              </span>
            </div>
          </div>
        </header>
        <main className={styles.content}>
          <Outlet context={{ tourStep: tour.step?.key ?? null } satisfies DashboardOutletContext} />
        </main>
      </div>
      <UpdateNotice />
      <DueSessionWatcher enabled={allowed} />
      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsDialogHost onClose={() => setSettingsOpen(false)} />
        </Suspense>
      )}
      {cloudOpen && (
        <Suspense fallback={null}>
          <CloudServicesDialog onClose={() => setCloudOpen(false)} />
        </Suspense>
      )}
      {tour.state && tour.step && (
        <Suspense fallback={null}>
          <TourOverlay
            step={tour.step}
            index={tour.state.index}
            total={tour.state.steps.length}
            name={name || t('header.userRole')}
            onNext={tour.next}
            onBack={tour.back}
            onSkip={tour.skip}
          />
        </Suspense>
      )}
    </div>
  );
}
