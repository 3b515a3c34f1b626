// Shared by every unit test. Pages load as lazy chunks and the suite may run beside heavy builds
// and other test suites: waiting up to 10 s for an element keeps a slow machine from failing a
// correct page (a missing element still fails, only later).
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 10_000 });
