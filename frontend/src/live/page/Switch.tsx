import s from './live.module.css';

// An on/off switch with a visible label.
export function Switch(props: {
  id?: string;
  label: string;
  checked: boolean;
  disabled?: boolean;
  describedBy?: string;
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
      <span>{props.label}</span>
    </button>
  );
}
