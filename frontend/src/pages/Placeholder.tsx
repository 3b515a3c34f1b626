import type { ReactNode } from 'react';
import styles from './Placeholder.module.css';

// A page inside the dashboard frame whose content comes with a later change.
export function Placeholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section className={styles.page}>
      <h1 className={styles.title}>{title}</h1>
      <div className={styles.card}>{children}</div>
    </section>
  );
}
