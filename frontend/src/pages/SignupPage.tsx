import { Placeholder } from './Placeholder';

export default function SignupPage() {
  return <Placeholder title="Sign up" />;
}
