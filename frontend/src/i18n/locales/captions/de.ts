import type { Catalogue } from '../en';

const captions: NonNullable<Catalogue['captions']> = {
  title: 'Live-Untertitel',
  needLanguage: 'Ergänzen Sie diese Adresse um die Sprache der Untertitel, zum Beispiel:',
  options:
    'Optional: lines (1 bis {lines}, Standard {defaultLines}), size (Schriftgröße in Pixeln, Standard {size}), align (center oder start), bg (eine Farbe für einen Kasten hinter den Untertiteln; standardmäßig transparent).',
  obs: 'In OBS: Fügen Sie eine Browserquelle mit der Untertitel-Adresse hinzu, Breite 1920, Höhe 200.',
};

export default captions;
