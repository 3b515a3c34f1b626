import ui from '../../components/ui.module.css';
import s from './live.module.css';

// An on/off switch with a visible label.
export function Switch(props: {
  id?: string;
  label: string;
  checked: boolean;
  disabled?: boolean;
  describedBy?: string;
  hideLabel?: boolean; // the label is already visible nearby (a card heading)
  onChange: (on: boolean) => void;
}) {
  return (
    <button
      id={props.id}
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-describedby={props.describedBy}
      disabled={props.disabled}
      className={s.switch}
      onClick={() => props.onChange(!props.checked)}
    >
      <span className={s.track} aria-hidden="true" />
      <span className={props.hideLabel ? ui.srOnly : undefined}>{props.label}</span>
    </button>
  );
}
