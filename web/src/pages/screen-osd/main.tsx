import { mountPage } from '../../shared/runtime';
import { ScreenOsdPage } from './ScreenOsdPage';

mountPage('screen-osd', <ScreenOsdPage />);
