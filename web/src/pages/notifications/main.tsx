import { mountPage } from '../../shared/runtime';
import { NotificationsPage } from './NotificationsPage';

mountPage('notifications', <NotificationsPage />);
