import { Link } from 'react-router';
import styles from './NotFoundPage.module.css';

export default function NotFoundPage() {
  return (
    <main className={styles.page}>
      <h1 className={styles.code}>404</h1>
      {/* The message is English in every language; it keeps its own direction in Arabic. */}
      <p className={styles.text} lang="en" dir="ltr">
        This page could not be found.
      </p>
      <Link to="/">Vernalux</Link>
    </main>
  );
}
