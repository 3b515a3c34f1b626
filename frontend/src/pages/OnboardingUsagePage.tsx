import { Placeholder } from './Placeholder';

export default function OnboardingUsagePage() {
  return <Placeholder title="Onboarding" />;
}
