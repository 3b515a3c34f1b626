import { Placeholder } from './Placeholder';

export default function LanguageOutputSettingsPage() {
  return <Placeholder title="Languages" />;
}
