import { Outlet } from 'react-router';

export default function DashboardFrame() {
  return <Outlet />;
}
