import { Placeholder } from './Placeholder';

export default function AudioSourceSelectionPage() {
  return <Placeholder title="Audio" />;
}
