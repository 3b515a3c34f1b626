import { Placeholder } from './Placeholder';

export default function DashboardHomePage() {
  return <Placeholder title="Dashboard" />;
}
