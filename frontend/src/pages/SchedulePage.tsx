import { Placeholder } from './Placeholder';

export default function SchedulePage() {
  return <Placeholder title="Schedule" />;
}
