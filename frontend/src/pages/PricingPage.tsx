import { Placeholder } from './Placeholder';

export default function PricingPage() {
  return <Placeholder title="Pricing" />;
}
