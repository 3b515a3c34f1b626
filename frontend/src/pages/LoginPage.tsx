import { Placeholder } from './Placeholder';

export default function LoginPage() {
  return <Placeholder title="Login" />;
}
