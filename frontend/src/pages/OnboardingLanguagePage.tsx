import { Placeholder } from './Placeholder';

export default function OnboardingLanguagePage() {
  return <Placeholder title="Language" />;
}
