import { Placeholder } from './Placeholder';

export default function SuccessPage() {
  return <Placeholder title="Success" />;
}
