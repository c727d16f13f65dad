import { mountPage } from '../../shared/runtime';
import { HelpPage } from './HelpPage';

mountPage('help', <HelpPage />);
