// The tour's overlay: spotlight and tooltip for the step on screen. Loaded on demand so the
// overlay library stays out of the first page's code.
import { useTranslation } from 'react-i18next';
import { Joyride, type TooltipRenderProps } from 'react-joyride';
import ui from '../components/ui.module.css';
import type { TourStep } from './steps';
import styles from './TourOverlay.module.css';

export interface TourOverlayProps {
  step: TourStep;
  index: number;
  total: number;
  name: string;
  onNext: () => void;
  onBack: () => void;
  onSkip: () => void;
}

interface TooltipData extends TourOverlayProps {
  t: (key: string, vars?: Record<string, string>) => string;
}

function ObsPicture({ label }: { label: string }) {
  // The controls dock of OBS Studio with its "Start Streaming" button singled out.
  return (
    <svg className={styles.picture} viewBox="0 0 320 150" role="img" aria-label={label}>
      <rect width="320" height="150" rx="8" fill="#1f2430" />
      <text x="16" y="26" fill="#c9ced8" fontSize="12" fontFamily="sans-serif">Controls</text>
      <rect x="16" y="38" width="288" height="28" rx="4" fill="#0f766e" stroke="#5eead4" strokeWidth="2" />
      <text x="160" y="57" fill="#fff" fontSize="13" fontWeight="700" textAnchor="middle" fontFamily="sans-serif">
        Start Streaming
      </text>
      <rect x="16" y="74" width="288" height="24" rx="4" fill="#3a4150" />
      <text x="160" y="90" fill="#c9ced8" fontSize="12" textAnchor="middle" fontFamily="sans-serif">Start Recording</text>
      <rect x="16" y="106" width="288" height="24" rx="4" fill="#3a4150" />
      <text x="160" y="122" fill="#c9ced8" fontSize="12" textAnchor="middle" fontFamily="sans-serif">Settings</text>
    </svg>
  );
}

function Tooltip({ step: merged, tooltipProps }: TooltipRenderProps) {
  const d = merged.data as TooltipData;
  const { step, index, total, t } = d;
  const title = t(`tour.${step.key}.title`, { name: d.name });
  const first = index === 0;
  const last = index === total - 1;
  const intro = step.key === 'welcome';
  const primary = intro
    ? t('tour.buttons.starttour')
    : step.key === 'ready'
      ? t('tour.buttons.letsgo')
      : step.picture
        ? t('tour.buttons.gotit')
        : last
          ? t('tour.buttons.finish')
          : t('common.next');
  return (
    <div className={styles.tooltip} {...tooltipProps} aria-labelledby="tour-title">
      <div className={styles.header}>
        <h2 id="tour-title" className={styles.title}>
          {title}
        </h2>
        <span className={styles.counter}>
          {index + 1} / {total}
        </span>
      </div>
      {step.picture === 'obs' && <ObsPicture label={title} />}
      {step.items ? (
        <ul className={styles.list}>
          {step.items.map((n) => (
            <li key={n}>
              <strong>{t(`tour.${step.key}.item${n}Label`)}</strong> {t(`tour.${step.key}.item${n}Text`)}
            </li>
          ))}
        </ul>
      ) : (
        <p className={styles.content}>{t(`tour.${step.key}.content`)}</p>
      )}
      {step.awaitUser && <p className={styles.hint}>{t('tour.ui.clickToContinue')}</p>}
      <div className={styles.footer}>
        <button type="button" className={ui.textButton} onClick={d.onSkip}>
          {intro ? t('tour.buttons.skipfornow') : t('tour.ui.skipTour')}
        </button>
        <span className={styles.spacer} />
        {!first && (
          <button type="button" className={ui.secondary} onClick={d.onBack}>
            {t('common.back')}
          </button>
        )}
        {!step.awaitUser && (
          <button type="button" className={ui.button} onClick={d.onNext} autoFocus>
            {primary}
          </button>
        )}
      </div>
    </div>
  );
}

export default function TourOverlay(props: TourOverlayProps) {
  const { t } = useTranslation();
  const { step } = props;
  const centred = step.target === 'center';
  const data: TooltipData = { ...props, t: (key, vars) => t(key, vars) };
  return (
    <Joyride
      // A fresh overlay for every step: the controller decides which step is shown.
      key={`${step.key}-${props.index}`}
      run
      steps={[
        {
          target: centred ? 'body' : `#${step.target}`,
          placement: centred ? 'center' : 'auto',
          title: t(`tour.${step.key}.title`, { name: props.name }),
          content: '',
          data,
          skipBeacon: true,
          // The user has to reach and use the highlighted control.
          disableFocusTrap: Boolean(step.awaitUser),
        },
      ]}
      tooltipComponent={Tooltip}
      options={{
        dismissKeyAction: false,
        overlayClickAction: false,
        buttons: [],
        zIndex: 1000,
        overlayColor: 'rgb(16 24 40 / 55%)',
        primaryColor: '#0f766e',
        arrowColor: '#ffffff',
        spotlightRadius: 10,
      }}
    />
  );
}
