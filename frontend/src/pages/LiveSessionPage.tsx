import { Placeholder } from './Placeholder';

export default function LiveSessionPage() {
  return <Placeholder title="Live" />;
}
