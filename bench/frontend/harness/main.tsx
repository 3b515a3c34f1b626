// The Live Output card alone, fed by the live event channel the way the live page feeds it: the
// channel hook, the segment reducer and the card, nothing else. Used by live_output_bench.mjs when
// the built interface has no live page to drive.
import { StrictMode, useCallback, useReducer, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { createI18n } from '../../../frontend/src/i18n';
import { LiveOutput } from '../../../frontend/src/live/LiveOutput';
import { initialSegments, segmentActionOf, segmentsReducer, type ChannelMessage } from '../../../frontend/src/live/segments';
import { useEventChannel } from '../../../frontend/src/live/useEventChannel';
import '../../../frontend/src/styles/global.css';

function Harness() {
  const [state, dispatch] = useReducer(segmentsReducer, initialSegments);
  const [openedAt] = useState(() => Date.now());
  const onMessage = useCallback((msg: ChannelMessage) => {
    const action = segmentActionOf(msg, Date.now());
    if (action) dispatch(action);
  }, []);
  useEventChannel({ active: true, onMessage });
  return (
    <main style={{ maxWidth: 960, margin: '24px auto', padding: 16, display: 'grid', gap: 16 }}>
      <p>
        Translations: <strong id="bench-translations">{state.translatedCount}</strong>
      </p>
      <LiveOutput
        segments={state.segments}
        playing
        mode="conversation"
        inputCode="en-US"
        outputCode="fr-FR"
        openedAt={openedAt}
        sessionStart={openedAt}
      />
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <I18nextProvider i18n={createI18n('en')}>
      <Harness />
    </I18nextProvider>
  </StrictMode>,
);
