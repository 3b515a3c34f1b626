import { Placeholder } from './Placeholder';

export default function WelcomePage() {
  return <Placeholder title="Welcome" />;
}
